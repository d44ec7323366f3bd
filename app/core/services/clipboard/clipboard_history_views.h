#pragma once

#include "app/core/services/clipboard/clipboard_device_view.h"
#include "app/core/services/clipboard/clipboard_history_item.h"
#include "app/core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardDeviceRegistry;
class ClipboardStore;

// The lists the clipboard screens show, built from what the store and the registry hold.
class ClipboardHistoryViews {
public:
    static constexpr int kMaxHistoryRows = 500;
    static inline const QString kInvalidPrefix = QStringLiteral("ui-record/invalid/");

    // The newest records first, duplicates merged. A record that cannot be shown is marked
    // invalid for the life of the store and left out.
    static QList<ClipboardHistoryItem> history(ClipboardStore& store, const QString& localDeviceId, const Clock& clock);
    // The account's devices in the registry's order; revoked devices are left out.
    static QList<ClipboardDeviceView> devices(const ClipboardDeviceRegistry& registry, const QString& localDeviceId);
    // "image:" + the manifest's plaintext hash of a received image record, when it has one.
    static std::optional<QString> imageKey(const Json& record);

private:
    static ClipboardHistoryItem item(const QString& eventId, const Json& record, const QString& localDeviceId);
};

} // namespace tavlimo::clipboard
