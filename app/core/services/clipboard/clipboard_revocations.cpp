/*
 * Keeps the revoked devices in memory as a map from id to key, plus a set of those keys for
 * lookups by key alone. load fills both from the store, restrict applies them to a listed record,
 * and note adds to them. What note adds lasts only once save has been called.
 */
#include "app/core/services/clipboard/clipboard_revocations.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_store.h"

namespace tavlimo::clipboard {

namespace {

const QString kRevoked = QStringLiteral("revoked");

[[noreturn]] void corrupt() { throw StateError(QStringLiteral("Corrupt clipboard store")); }

// Key, platform and label are cleared along with the flag, so none of them outlasts the
// verification.
void unverify(ClipboardDeviceRecord& record)
{
    record.verified = false;
    record.publicKey.clear();
    record.platform.clear();
    record.label.clear();
}

} // namespace

ClipboardRevocations ClipboardRevocations::load(const ClipboardStore& store)
{
    ClipboardRevocations revocations;
    const std::optional<Json> stored = store.readState(kStateKey);
    // No stored state means nothing has been revoked yet; state of the wrong shape raises instead.
    if (!stored)
        return revocations;
    const auto devices = stored->find("devices");
    if (devices == stored->end() || !devices->is_array())
        corrupt();
    for (const Json& entry : *devices) {
        const auto deviceId = json::stringField(entry, "device_id");
        const auto publicKey = json::stringField(entry, "public_key");
        // One unreadable entry fails the whole load, since skipping it would forget a revoked
        // device.
        if (!deviceId || !publicKey)
            corrupt();
        revocations.keys_.emplace(*deviceId, *publicKey);
        revocations.revokedKeys_.insert(*publicKey);
    }
    return revocations;
}

void ClipboardRevocations::restrict(ClipboardDeviceRecord& record) const
{
    const auto revoked = keys_.find(record.deviceId);
    if (revoked != keys_.end()) {
        record.status = kRevoked;
        // If A was revoked with key K1, a record of A with K1 stays verified but revoked, while
        // one with K2 also loses its verification.
        if (record.verified && record.publicKey != revoked->second)
            unverify(record);
        return;
    }
    // Catches K1 coming back under a new id B; the status of B is left as listed.
    if (record.verified && revokedKeys_.count(record.publicKey) == 1)
        unverify(record);
}

bool ClipboardRevocations::note(const ClipboardDeviceRecord& record)
{
    if (record.status != kRevoked || !record.verified || isRevoked(record.deviceId))
        return false;
    // Known devices have already returned above, so a full list still accepts them. The check
    // precedes both insertions, so a refusal changes nothing.
    protocol::check(keys_.size() < kMaxRevocations, "device list");
    keys_.emplace(record.deviceId, record.publicKey);
    revokedKeys_.insert(record.publicKey);
    return true;
}

void ClipboardRevocations::save(ClipboardStore& store) const
{
    Json devices = Json::array();
    // Only the map is written, because load rebuilds the key set from it.
    for (const auto& [deviceId, publicKey] : keys_)
        devices.push_back(Json {{"device_id", deviceId.toStdString()}, {"public_key", publicKey.toStdString()}});
    store.writeState(kStateKey, Json {{"devices", std::move(devices)}});
}

} // namespace tavlimo::clipboard
