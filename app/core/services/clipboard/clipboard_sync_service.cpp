/*
 * Runs the operations of clipboard sync one at a time: each coroutine here takes the same lock_
 * and then passes the work to the account, outbox or inbox part, whose ...Locked methods count on
 * the caller holding it. Those parts share one store and one relay wrapper, so the lock also keeps
 * their reads and writes from mixing across waits. pull() releases the lock before it waits for
 * the applications it started. close() sets stopped_, ends the transport and only then queues for
 * the lock.
 */
#include "app/core/services/clipboard/clipboard_sync_service.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_transport.h"

#include <exception>
#include <vector>

namespace tavlimo::clipboard {

// Members are built in the order the class declares them, and the later parts receive references
// to relay_, registry_, accounts_ and images_, so those declarations must stay ahead of their
// users.
ClipboardSyncService::ClipboardSyncService(const ClipboardAccountCrypto& accountCrypto,
                                           ClipboardApplyCoordinator* applyCoordinator,
                                           const ClipboardCryptoService& crypto, const ClipboardIdentity& identity,
                                           ClipboardStore& store, HttpClipboardTransport& transport, const Clock& clock)
    : relay_(transport)
    , store_(store)
    , applyCoordinator_(applyCoordinator)
    , registry_(store, accountCrypto, crypto)
    , accounts_(relay_, registry_, store, accountCrypto, crypto, identity, clock)
    , outbox_(relay_, accounts_, registry_, store, accountCrypto, crypto, identity, clock)
    , images_(relay_, store, crypto)
    , inbox_(relay_, accounts_, registry_, store, images_, crypto, identity, clock)
{
    outbox_.setApplyCoordinator(applyCoordinator);
    inbox_.setApplyCoordinator(applyCoordinator);
}

// Called with the lock already held: close() may set stopped_ while an operation is still queued,
// and a test made before the wait would miss that.
void ClipboardSyncService::requireRunning() const
{
    if (stopped_)
        throw ProtocolError(QStringLiteral("sync stopped"));
}

// The label is taken by value because the coroutine may wait for the lock long after the caller's
// own argument is gone.
QCoro::Task<> ClipboardSyncService::enable(QString label, bool reset)
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    requireRunning();
    co_await accounts_.enableLocked(std::move(label), reset);
}

QCoro::Task<> ClipboardSyncService::disable()
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await accounts_.disableLocked();
}

QCoro::Task<> ClipboardSyncService::revokeDevice(QString deviceId)
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    // Invalidation waits until this call has returned; if it throws, the coordinator is left as it
    // was.
    co_await accounts_.revokeDeviceLocked(std::move(deviceId));
    // No application decided before the revocation may go ahead.
    if (applyCoordinator_)
        applyCoordinator_->invalidate();
}

QCoro::Task<ClipboardKeyState> ClipboardSyncService::refreshKeys()
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    ClipboardKeyState state = co_await accounts_.refreshKeysLocked();
    co_return state;
}

QCoro::Task<> ClipboardSyncService::refreshDevices()
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await accounts_.refreshDevicesLocked();
}

QCoro::Task<> ClipboardSyncService::refreshSecurity(bool notify)
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await accounts_.refreshSecurityLocked(notify);
}

QCoro::Task<QString> ClipboardSyncService::capture(QByteArray bytes, QString contentType, QString intent,
                                                   QString parentEventId)
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    requireRunning();
    QString eventId = co_await outbox_.captureLocked(std::move(bytes), std::move(contentType), std::move(intent),
                                                     std::move(parentEventId));
    co_return eventId;
}

QCoro::Task<> ClipboardSyncService::flush()
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    requireRunning();
    co_await outbox_.flushLocked();
}

QCoro::Task<> ClipboardSyncService::deleteEvents(QStringList eventIds)
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await outbox_.deleteEventsLocked(std::move(eventIds));
}

QCoro::Task<> ClipboardSyncService::pull(bool normalOnline, ClipboardEvidenceFunction evidence)
{
    // Declared outside the locked block so that the tasks outlive the guard and can be awaited
    // after it is released.
    std::vector<QCoro::Task<ClipboardApplyResult>> applications;
    std::exception_ptr failure;
    {
        AsyncMutex::Guard guard = co_await lock_.lock();
        try {
            requireRunning();
            // Made before it is awaited: g++ 12 destroys a function temporary in a co_await twice.
            QCoro::Task<> pulling = inbox_.pullLocked(normalOnline, std::move(evidence), &applications);
            co_await std::move(pulling);
        } catch (...) {
            // Kept instead of thrown, because pullLocked may already have started applications
            // before it failed, and those must still be awaited below.
            failure = std::current_exception();
        }
    }
    // The applications run on the coordinator's own chain; the lock is free for others meanwhile.
    for (QCoro::Task<ClipboardApplyResult>& application : applications) {
        try {
            co_await std::move(application);
        } catch (...) {
            // The first failure wins and a failed pull comes before all applications. If the
            // second and fourth of five applications throw, all five are still awaited and the
            // second one's error is raised.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ClipboardSyncService::close()
{
    // Set before waiting for the lock, so queued operations that call requireRunning() fail on
    // their turn. Closing the transport next aborts the request the lock holder may be waiting on;
    // taking the lock first would mean sitting through its time-outs and retries.
    stopped_ = true;
    if (applyCoordinator_)
        applyCoordinator_->invalidate();
    relay_.transport().close();
    // Everything running or queued under the lock has ended once the lock can be taken.
    const AsyncMutex::Guard guard = co_await lock_.lock();
}

} // namespace tavlimo::clipboard
