/*
 * Lists the stored security notices and sets flags in their state records. Listing also writes: a
 * notice returned as fresh is marked in the store, so the next load() has it in the full list
 * alone. Acknowledging keeps the record and adds a flag. The class holds no data of its own; the
 * store carries everything between calls.
 */
#include "app/core/services/clipboard/clipboard_notice_book.h"

#include "app/core/services/clipboard/clipboard_account_sync.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/json.h"

#include <QHash>

namespace tavlimo::clipboard {

ClipboardNoticeBook::Listing ClipboardNoticeBook::load(ClipboardStore& store, const ClipboardDeviceRegistry* registry)
{
    // Only verified devices lend their label and platform. A notice about any other device is
    // still listed, with both left empty.
    QHash<QString, const ClipboardDeviceRecord*> verified;
    if (registry)
        for (const ClipboardDeviceRecord& record : registry->devices())
            if (record.verified)
                verified.insert(record.deviceId, &record);
    Listing listing;
    for (const QString& key : store.stateIds(ClipboardAccountSync::kNoticePrefix, kMaxNotices)) {
        std::optional<Json> record = store.readState(key);
        if (!record)
            continue;
        ClipboardSecurityNotice notice;
        notice.key = key;
        // Missing fields do not hide a notice: the texts become empty and the time falls back to
        // the start of the Unix epoch.
        notice.deviceId = json::stringField(*record, "device").value_or(QString());
        notice.kind = json::stringField(*record, "kind").value_or(QString());
        if (const ClipboardDeviceRecord* device = verified.value(notice.deviceId)) {
            notice.label = device->label;
            notice.platform = device->platform;
        }
        notice.detectedAt = QDateTime::fromMSecsSinceEpoch(json::integerField(*record, "detected").value_or(0));
        notice.acknowledged = json::boolField(*record, "acknowledged") == true;
        // A missing flag counts as not notified. A notice acknowledged before its first listing
        // never becomes fresh.
        if (!notice.acknowledged && json::boolField(*record, "notified") != true) {
            (*record)["notified"] = true;
            store.writeState(key, *record);
            listing.fresh.append(notice);
        }
        listing.all.append(notice);
    }
    return listing;
}

bool ClipboardNoticeBook::acknowledge(ClipboardStore& store, const QString& key)
{
    // Keeps a caller's key from adding the flag to some other kind of state record.
    if (!key.startsWith(ClipboardAccountSync::kNoticePrefix))
        return false;
    std::optional<Json> record = store.readState(key);
    if (!record)
        return false;
    (*record)["acknowledged"] = true;
    store.writeState(key, *record);
    return true;
}

void ClipboardNoticeBook::acknowledgeDevice(ClipboardStore& store, const QString& deviceId)
{
    for (const QString& key : store.stateIds(ClipboardAccountSync::kNoticePrefix, kMaxNotices)) {
        std::optional<Json> record = store.readState(key);
        // A record without a device field matches no id, not even an empty one.
        if (record && json::stringField(*record, "device") == deviceId) {
            (*record)["acknowledged"] = true;
            store.writeState(key, *record);
        }
    }
}

} // namespace tavlimo::clipboard
