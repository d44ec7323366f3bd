#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavlimo::clipboard {

// One line of the clipboard history: the newest record of one content, with the ids of its
// older copies merged into it.
struct ClipboardHistoryItem {
    QString id;
    QString deviceId;
    QString contentType; // "text" or "image"
    QDateTime createdAt;
    bool fromThisDevice = false;
    std::optional<QString> text;
    // "text:" + the text, or "image:" + the image's plaintext SHA-256; none when unknown.
    std::optional<QString> duplicateKey;
    QStringList mergedIds;
    QStringList sourceDeviceIds;

    QStringList allIds() const { return QStringList {id} + mergedIds; }
};

// Folds records of the same content into the place of its first (newest) record. Records
// without a duplicate key stay as they are.
QList<ClipboardHistoryItem> mergeClipboardDuplicates(const QList<ClipboardHistoryItem>& items,
                                                     const QString& localDeviceId);

} // namespace tavlimo::clipboard
