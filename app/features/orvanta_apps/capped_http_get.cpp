/*
 * Sends one GET and gathers the answer under two successive time limits and a size cap. Handlers
 * on the reply's signals note in shared state why they aborted it, and after the wait those notes
 * are read in a fixed order to choose the outcome. That outcome comes back in the response, not as
 * an exception.
 */
#include "app/features/orvanta_apps/capped_http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoroNetworkReply>

#include <memory>

namespace tavlimo {

namespace {

// What Qt may buffer ahead of our reads; together with the cap it bounds the memory a reply holds.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A longer chain ends with an error from Qt, even if each target was allowed.
constexpr int kMaximumRedirects = 5;

} // namespace

// The request is taken by value and so lives in the coroutine's frame, which the redirect
// handler's reference relies on. The clock is only referenced and must outlive the call.
QCoro::Task<CappedHttpGet::Response> CappedHttpGet::get(Request request, Clock& clock, QSslConfiguration tls)
{
    auto network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest outgoing(request.url);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);
    // Overrides whatever verify mode the given configuration carries.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    outgoing.setSslConfiguration(tls);
    // Under this policy Qt holds a redirect back until redirectAllowed() is emitted.
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    outgoing.setMaximumRedirectsAllowed(kMaximumRedirects);

    QPointer<QNetworkReply> reply = network->get(outgoing);
    reply->setReadBufferSize(kReadBufferBytes);

    auto response = std::make_shared<Response>();
    auto timedOut = std::make_shared<bool>(false);
    auto refusedRedirect = std::make_shared<bool>(false);
    const qint64 cap = request.maxBodyBytes;

    std::unique_ptr<ClockTimer> responseDeadline;
    std::unique_ptr<ClockTimer> connectDeadline = clock.schedule(request.connectTimeout, [reply, timedOut] {
        *timedOut = true;
        if (reply)
            reply->abort();
    });
    // Sending ends the first limit and starts the second, so the defaults of 8000 ms each allow
    // about 16 seconds in all. The signal can come again after a redirect; connectDeadline is
    // empty by then, and the response limit is not restarted.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&, reply, timedOut] {
        if (!connectDeadline || !connectDeadline->isActive())
            return;
        connectDeadline.reset();
        responseDeadline = clock.schedule(request.responseTimeout, [reply, timedOut] {
            *timedOut = true;
            if (reply)
                reply->abort();
        });
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refusedRedirect, &request](const QUrl& target) {
        if (request.allowRedirect && request.allowRedirect(target)) {
            emit reply->redirectAllowed();
            return;
        }
        *refusedRedirect = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, response, cap] {
        if (response->exceeded)
            return;
        response->body += reply->readAll();
        // With a cap of 1000, a body of exactly 1000 bytes passes; one growing from 900 to 1100 is
        // flagged and aborted.
        if (response->body.size() > cap) {
            response->exceeded = true;
            reply->abort();
        }
    });

    co_await qCoro(reply.data()).waitForFinished();
    connectDeadline.reset();
    responseDeadline.reset();

    // abort() leaves an error of its own on the reply, so the recorded causes are asked first.
    if (*timedOut) {
        response->error = QStringLiteral("no answer within the time-out");
    } else if (*refusedRedirect) {
        response->error = QStringLiteral("redirect refused: ") + reply->url().toString();
    } else if (response->exceeded) {
        response->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    } else {
        response->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 404 sets a reply error too, but with a status it counts as an answer and keeps its
        // body.
        if (reply->error() == QNetworkReply::NoError || response->status != 0) {
            response->body += reply->readAll();
            if (response->body.size() > cap)
                response->exceeded = true;
        }
        if (reply->error() != QNetworkReply::NoError && response->status == 0)
            response->error = reply->errorString();
    }
    if (response->status != 0 && reply->hasRawHeader("etag"))
        response->etag = reply->rawHeader("etag");
    co_return *response;
}

} // namespace tavlimo
