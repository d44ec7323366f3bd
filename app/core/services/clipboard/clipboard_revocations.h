#pragma once

#include "app/core/services/clipboard/clipboard_device_record.h"
#include "app/core/utils/json.h"

#include <QString>

#include <map>
#include <set>

namespace tavlimo::clipboard {

class ClipboardStore;

// The devices of the account this device has seen revoked, kept for good in the scope's store:
// the relay's later device lists cannot bring one back, and the signing key a revoked device
// held is trusted under no other id. Every device of the account can certify a key (the issuer
// key is the account's), so a revoked device that still holds the account's keys can certify
// itself anew; a new id with its old key is what can be told apart here.
class ClipboardRevocations {
public:
    static inline const QString kStateKey = QStringLiteral("v2/revoked");
    // Only verified devices are remembered, so only a holder of the account's keys can add one;
    // the bound keeps even that from growing the store without end.
    static constexpr std::size_t kMaxRevocations = 1000;

    // What the store holds; raises StateError "Corrupt clipboard store" when it does not read back.
    static ClipboardRevocations load(const ClipboardStore& store);

    // Holds a listed device to what was seen before: a revoked id stays revoked and keeps the key
    // it was revoked with; a certificate for another key under that id, or for a revoked key
    // under another id, is not verified.
    void restrict(ClipboardDeviceRecord& record) const;
    // Remembers a verified revoked device. False when it was known already; raises the protocol
    // error "device list" when the bound is reached.
    bool note(const ClipboardDeviceRecord& record);
    void save(ClipboardStore& store) const;

    bool isRevoked(const QString& deviceId) const { return keys_.count(deviceId) == 1; }

private:
    std::map<QString, QString> keys_; // device id → the signing key it was revoked with
    std::set<QString> revokedKeys_;
};

} // namespace tavlimo::clipboard
