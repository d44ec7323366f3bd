#pragma once

#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_device_record.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_revocations.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class ClipboardStore;

// The outcome of adopting a key state.
struct ClipboardKeyState {
    qint64 generation = 0;
    bool rotationRequired = false;
    std::optional<ClipboardContentKey> current; // a copy of the last envelope's key
};

// What an inbox page says is stale here.
struct ClipboardRefreshNeed {
    bool keys = false;
    bool devices = false;
    bool security = false;
};

// What this device believes about its account's clipboard state: the content keys it opened,
// the watermarks the relay has reached, and the account's devices with checked certificates and
// labels. It adopts a key state or device list only after verifying it, never goes back below a
// watermark it has seen, never takes back a revocation it has seen, and authenticates every
// arriving event and deletion against what it holds. Everything adopted is stored in the same
// store transaction, and the memory follows only once that transaction has committed, so the two
// never disagree.
class ClipboardDeviceRegistry {
public:
    static constexpr int kMaxEnvelopes = 64;
    static constexpr int kMaxDevices = 200;

    // Loads the stored state; raises StateError "Corrupt clipboard store" when it does not read back.
    ClipboardDeviceRegistry(ClipboardStore& store, const ClipboardAccountCrypto& accountCrypto,
                            const ClipboardCryptoService& crypto);

    const std::vector<ClipboardDeviceRecord>& devices() const { return devices_; }
    const ClipboardDeviceRecord* device(const QString& deviceId) const;
    const ClipboardContentKey* current() const { return contentKey(marks_.currentKeyId); }
    const ClipboardContentKey* contentKey(const QString& keyId) const;
    // Key ids in the order they were adopted.
    const QStringList& contentKeyIds() const { return keyOrder_; }
    qint64 generation() const { return marks_.generation; }
    qint64 epoch() const { return marks_.epoch; }
    qint64 registry() const { return marks_.registry; }
    qint64 security() const { return marks_.security; }
    bool rotationRequired() const { return marks_.rotationRequired; }
    const QString& currentKeyId() const { return marks_.currentKeyId; }

    ClipboardKeyState applyKeyState(const Json& state);
    void applyDevices(const Json& list);
    ClipboardRefreshNeed checkInbox(const Json& page) const;
    // The private body (the caller's to wipe) and the validated payload.
    std::pair<QByteArray, Json> openEvent(const Json& event) const;
    Json openDeletion(const Json& deletion) const;
    void raiseSecurity(qint64 cursor);
    void raiseRegistry(qint64 version);

private:
    struct Watermarks {
        qint64 generation = 0;
        qint64 epoch = 0;
        qint64 registry = 0;
        qint64 security = 0;
        bool rotationRequired = false;
        QString currentKeyId;
    };

    void load();
    QStringList allKeyIds() const;
    Watermarks watermarks() const;
    void save(const Watermarks& next);
    ClipboardDeviceRecord checkedDevice(const Json& entry, qint64 generation) const;

    ClipboardStore& store_;
    const ClipboardAccountCrypto& accountCrypto_;
    const ClipboardCryptoService& crypto_;
    ClipboardEventCrypto events_;

    std::map<QString, ClipboardContentKey> contentKeys_;
    QStringList keyOrder_;
    std::vector<ClipboardDeviceRecord> devices_;
    ClipboardRevocations revocations_;
    Watermarks marks_;
};

} // namespace tavlimo::clipboard
