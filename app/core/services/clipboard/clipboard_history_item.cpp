/*
 * Folds history records with equal duplicate keys into one line in a single pass, keeping the
 * input order. With A (key k), B (no key) and C (key k), the result is A with C's id merged, then
 * B. The first record seen leads its line, so callers pass the newest first.
 */
#include "app/core/services/clipboard/clipboard_history_item.h"

#include <QHash>

namespace tavlimo::clipboard {

QList<ClipboardHistoryItem> mergeClipboardDuplicates(const QList<ClipboardHistoryItem>& items,
                                                     const QString& localDeviceId)
{
    QList<ClipboardHistoryItem> merged;
    QHash<QString, qsizetype> lineOfKey;
    for (const ClipboardHistoryItem& item : items) {
        if (!item.duplicateKey) {
            merged.append(item);
            continue;
        }
        const auto line = lineOfKey.constFind(*item.duplicateKey);
        if (line == lineOfKey.constEnd()) {
            // The size before the append is the index this line will get. An index stays valid
            // when the list grows, where a pointer might not.
            lineOfKey.insert(*item.duplicateKey, merged.size());
            ClipboardHistoryItem first = item;
            first.mergedIds.clear();
            first.sourceDeviceIds = QStringList {item.deviceId};
            first.fromThisDevice = item.deviceId == localDeviceId;
            merged.append(first);
            continue;
        }
        ClipboardHistoryItem& group = merged[*line];
        group.mergedIds.append(item.id);
        if (!group.sourceDeviceIds.contains(item.deviceId))
            group.sourceDeviceIds.append(item.deviceId);
        group.fromThisDevice = group.fromThisDevice || item.deviceId == localDeviceId;
    }
    return merged;
}

} // namespace tavlimo::clipboard
