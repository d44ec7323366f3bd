#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace tavlimo {

class HttpListener;

// Makes the server start single-flight: callers that arrive while a start is pending share
// its outcome, and every listener the start yields gets the request handler exactly once.
class InitCoordinator {
public:
    using InitFunction = std::function<QCoro::Task<HttpListener*>()>;
    using AttachHandler = std::function<void(HttpListener*)>;

    QCoro::Task<> run(InitFunction init, AttachHandler attach);
    // Waits for a pending start, ignoring its failure.
    QCoro::Task<> waitIdle();

private:
    class Pending;
    QCoro::Task<> drive(std::shared_ptr<Pending> pending, InitFunction init, AttachHandler attach);
    static QCoro::Task<> await(std::shared_ptr<Pending> pending);

    std::shared_ptr<Pending> pending_;
    QPointer<HttpListener> lastAttached_;
};

} // namespace tavlimo
