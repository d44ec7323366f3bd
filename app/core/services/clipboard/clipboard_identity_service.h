#pragma once

#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_secret_storage.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace tavlimo {
class AsyncMutex;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardCryptoService;

// Creates, loads and retires the identity record of one clipboard scope, kept as one JSON text
// in one keychain item. Every failure, whatever its cause, is ClipboardIdentityUnavailable, and
// no partial identity is ever returned. All scopes share one process-wide lock, so these
// operations run one at a time in call order: a create can never race another create or a load.
class ClipboardIdentityService {
public:
    static constexpr char kRecordName[] = "tavlimo.clipboard.identity.v2";

    ClipboardIdentityService(const ClipboardCryptoService& crypto, ScopedSecrets secrets);

    // Refuses to replace a record that exists (even an empty or malformed one).
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> create();
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> load();
    QCoro::Task<> retire();

private:
    using Step = QCoro::Task<std::unique_ptr<ClipboardIdentity>> (ClipboardIdentityService::*)();

    static AsyncMutex& lock();
    // Runs the step inside the lock; any failure of it becomes ClipboardIdentityUnavailable.
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> exclusively(Step step);
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> createLocked();
    QCoro::Task<std::unique_ptr<ClipboardIdentity>> loadLocked();
    std::unique_ptr<ClipboardIdentity> decode(const QString& record) const;

    const ClipboardCryptoService& crypto_;
    ScopedSecrets secrets_;
};

} // namespace tavlimo::clipboard
