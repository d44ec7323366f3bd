/*
 * Turns stored inbox records and registry entries into the lists shown on screen. history first
 * drops expired records, then converts each remaining one through item and finally merges
 * duplicates by the key that item set. A record that fails conversion gets a marker in the store's
 * state, and later calls skip it by that marker. devices maps the registry's entries without
 * touching the store.
 */
#include "app/core/services/clipboard/clipboard_history_views.h"

#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/secret_bytes.h"

#include <QScopeGuard>

namespace tavlimo::clipboard {

using namespace protocol;

ClipboardHistoryItem ClipboardHistoryViews::item(const QString& eventId, const Json& record, const QString& localDeviceId)
{
    const Json& payload = object(member(object(member(record, "event")), "payload"));
    const Json& type = member(payload, "content_type");
    check(equalsText(type, "text") || equalsText(type, "image"), "unsupported history type");
    ClipboardHistoryItem line;
    line.id = eventId;
    line.contentType = str(type);
    if (line.contentType == u"text") {
        QByteArray bytes = unb64(str(member(record, "content")));
        const auto wipe = qScopeGuard([&] { wipeBytes(bytes); });
        // Validation precedes decoding, so a content that breaks the rules raises here and history
        // marks the record invalid.
        validateClipboardContent(line.contentType, bytes);
        line.text = decodeUtf8(bytes);
        line.duplicateKey = QStringLiteral("text:") + *line.text;
    } else {
        // An image without a usable hash gets no key; it is still listed, but never merged with
        // another line.
        line.duplicateKey = imageKey(record);
    }
    line.deviceId = str(member(payload, "device_id"));
    line.createdAt = QDateTime::fromSecsSinceEpoch(decimal(member(payload, "created_at")));
    line.fromThisDevice = line.deviceId == localDeviceId;
    line.sourceDeviceIds = QStringList {line.deviceId};
    return line;
}

QList<ClipboardHistoryItem> ClipboardHistoryViews::history(ClipboardStore& store, const QString& localDeviceId,
                                                           const Clock& clock)
{
    // Has to precede inboxIds, so that expired records are not listed.
    store.cleanupExpired(clock.now());
    QList<ClipboardHistoryItem> items;
    for (const QString& eventId : store.inboxIds()) {
        if (store.readState(kInvalidPrefix + eventId))
            continue;
        // This lookup stays outside the try: a listed id without a record fails the whole call
        // with StateError, and no invalid marker is written for it.
        const std::optional<Json> record = store.inbox(eventId);
        if (!record)
            throw StateError(QStringLiteral("record unavailable"));
        try {
            items.append(item(eventId, *record, localDeviceId));
        } catch (const std::exception&) {
            // Hidden for good rather than failing the whole list.
            store.writeState(kInvalidPrefix + eventId, Json {{"reason", "invalidFormat"}});
        }
    }
    // Runs after invalid records are left out, so a hidden record can neither lead a line nor add
    // its id to one.
    return mergeClipboardDuplicates(items, localDeviceId);
}

QList<ClipboardDeviceView> ClipboardHistoryViews::devices(const ClipboardDeviceRegistry& registry,
                                                          const QString& localDeviceId)
{
    QList<ClipboardDeviceView> views;
    for (const ClipboardDeviceRecord& record : registry.devices()) {
        if (record.status == u"revoked")
            continue;
        ClipboardDeviceView view {record.deviceId, record.status, record.label, record.platform,
                                  record.deviceId == localDeviceId, record.verified, std::nullopt};
        // A device without a recorded activity time keeps nullopt instead of showing the epoch,
        // 1970.
        if (record.lastActiveAt)
            view.lastActiveAt = QDateTime::fromSecsSinceEpoch(*record.lastActiveAt);
        views.append(view);
    }
    return views;
}

std::optional<QString> ClipboardHistoryViews::imageKey(const Json& record)
{
    // Failures to decode or parse the manifest end as "no key". Letting them out would make item
    // fail and history hide the record for good.
    try {
        Json manifest = parseBytes(unb64(str(member(record, "content"))));
        const auto wipe = qScopeGuard([&] { wipeStrings(manifest); });
        const auto hash = manifest.find("plaintext_sha256");
        if (hash != manifest.end() && hash->is_string() && !hash->get_ref<const std::string&>().empty())
            return QStringLiteral("image:") + QString::fromStdString(hash->get<std::string>());
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace tavlimo::clipboard
