#pragma once

#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/utils/json.h"

#include <QString>

#include <QCoroTask>

#include <functional>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardAccountCrypto;
class ClipboardCryptoService;
class ClipboardIdentity;
class ClipboardRelayApi;
class ClipboardStore;

// Brings this device into the account's relay registry and keeps the account's state current:
// enabling (creating the account's first content key, or a new generation on reset), disabling,
// revoking another device with a key rotation, key refreshes and rotations, the device list and
// the security events. Every operation runs inside the sync service's lock (hence the names).
class ClipboardAccountSync {
public:
    static constexpr int kEnableAttempts = 3;
    static constexpr int kMaxRotations = 3;
    static constexpr int kMaxSecurityPages = 1000;
    static inline const QString kPendingCreateKey = QStringLiteral("v2/pending-create");
    static inline const QString kNoticePrefix = QStringLiteral("ui-notice/");

    ClipboardAccountSync(ClipboardRelayApi& relay, ClipboardDeviceRegistry& registry, ClipboardStore& store,
                         const ClipboardAccountCrypto& accountCrypto, const ClipboardCryptoService& crypto,
                         const ClipboardIdentity& identity, const Clock& clock);

    // Called after a security refresh stored at least one notice.
    void setNoticesCallback(std::function<void()> callback) { noticesCallback_ = std::move(callback); }

    QCoro::Task<> enableLocked(QString label, bool reset);
    QCoro::Task<> disableLocked();
    QCoro::Task<> revokeDeviceLocked(QString deviceId);
    QCoro::Task<ClipboardKeyState> refreshKeysLocked();
    QCoro::Task<> refreshDevicesLocked();
    QCoro::Task<> refreshSecurityLocked(bool notify);

    // The key of a security notice: "ui-notice/" and the event's cursor in 20 digits.
    static QString noticeKey(qint64 cursor);

private:
    QCoro::Task<ClipboardKeyState> rotate();
    // A fresh content key sealed for the account; the key itself is wiped at once.
    Json newEnvelope(qint64 generation, qint64 epoch) const;
    Json enableOperation(bool reset, const Json& relayState, const ClipboardKeyState& known);
    void checkEnabledDevice(const Json& device) const;
    // Stores this page's notices and raises the security watermark, all or nothing; the number stored.
    int absorbSecurityPage(const Json& items, qint64 next, bool notify);

    ClipboardRelayApi& relay_;
    ClipboardDeviceRegistry& registry_;
    ClipboardStore& store_;
    const ClipboardAccountCrypto& accountCrypto_;
    const ClipboardCryptoService& crypto_;
    const ClipboardIdentity& identity_;
    const Clock& clock_;
    std::function<void()> noticesCallback_;
};

} // namespace tavlimo::clipboard
