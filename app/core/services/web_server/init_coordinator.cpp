/*
 * A start runs detached in drive, which records its result in a shared Pending object, and the
 * callers of run wait on that object. The first caller creates it and later ones join it. Once the
 * start ends, the next call begins a new one.
 */
#include "app/core/services/web_server/init_coordinator.h"

#include "app/core/services/web_server/http/http_listener.h"
#include "app/core/utils/async.h"

#include <QCoroSignal>

namespace tavlimo {

class InitCoordinator::Pending : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
signals:
    void finished();
};

// Checks the flag first, because a start that finished without suspending has already emitted its
// signal and waiting for it would hang. The by-value pointer keeps the object alive across the
// wait.
QCoro::Task<> InitCoordinator::await(std::shared_ptr<Pending> pending)
{
    if (!pending->done)
        co_await qCoro(pending.get(), &Pending::finished);
    if (pending->error)
        std::rethrow_exception(pending->error);
}

QCoro::Task<> InitCoordinator::drive(std::shared_ptr<Pending> pending, InitFunction init, AttachHandler attach)
{
    try {
        HttpListener* listener = co_await init();
        // The QPointer turns null when the old listener is destroyed, so a new one at the same
        // address still gets its handler.
        if (listener && listener != lastAttached_) {
            lastAttached_ = listener;
            attach(listener);
        }
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
    // Cleared before the signal, so a resumed caller that calls run again begins a fresh start.
    if (pending_ == pending)
        pending_.reset();
    emit pending->finished();
}

QCoro::Task<> InitCoordinator::run(InitFunction init, AttachHandler attach)
{
    if (!pending_) {
        auto pending = std::make_shared<Pending>();
        pending_ = pending;
        // Runs on its own: its outcome lands in `pending` for every caller.
        startDetached(drive(pending, std::move(init), std::move(attach)), Logger(QStringLiteral("WebServerService")),
            QStringLiteral("Server initialisation failed: "));
        co_await await(pending);
        co_return;
    }
    co_await await(pending_);
}

QCoro::Task<> InitCoordinator::waitIdle()
{
    if (!pending_)
        co_return;
    try {
        co_await await(pending_);
    } catch (...) {
    }
}

} // namespace tavlimo

#include "init_coordinator.moc"
