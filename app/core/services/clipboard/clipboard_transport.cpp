/*
 * Sends signed requests to the relay and retries those that may succeed later. request() checks
 * the target and loops over attempt(), which fetches a token, signs the headers, sends, and turns
 * the outcome into a body, a ClipboardApiException or a NetworkFailure; request() then decides
 * whether to wait and try again. close() works through shared state: closed_ is tested again after
 * waits, while inFlight_ and streams_ hold weak pointers to what has to be ended.
 */
#include "app/core/services/clipboard/clipboard_transport.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_notification_stream.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/reply_watch.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <QCoroNetworkReply>

#include <algorithm>
#include <exception>

namespace tavlimo::clipboard {

namespace {

// An attempt that got no HTTP answer: the relay was unreachable, the connection broke, or a
// stage took longer than its time-out.
struct NetworkFailure : std::exception {
    // Used only between attempt() and request(), which retries it and finally replaces it with a
    // ClipboardApiException of status 0; timedOut picks the code that exception carries.
    explicit NetworkFailure(bool timedOut) : timedOut(timedOut) {}
    const char* what() const noexcept override { return timedOut ? "network timeout" : "network failure"; }
    bool timedOut;
};

// The relay's own lower_snake code from an error body, or "request_failed" for anything else.
QString errorCodeOf(const QByteArray& body)
{
    // Limits what an error body can put into the exception: "rate_limited" passes, while
    // "Rate-Limited" or a name of 65 letters becomes "request_failed". A std::exception raised
    // while parsing or looking up the code ends in the same fallback.
    static const QRegularExpression codeForm(QStringLiteral("^[a-z_]{1,64}$"));
    try {
        const Json reply = protocol::parseBytes(body);
        const Json& code = protocol::member(protocol::member(reply, "error"), "code");
        const QString text = protocol::str(code);
        if (codeForm.match(text).hasMatch())
            return text;
    } catch (const std::exception&) {
    }
    return QStringLiteral("request_failed");
}

// ConnectionRefusedError (1) counts; ContentNotFoundError (203), which Qt sets for a 404, does
// not, so that answer goes on to the status handling in attempt().
bool isNetworkLayerError(QNetworkReply::NetworkError error)
{
    // Connection and proxy failures; above 200 Qt reports HTTP answers it has classified.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

// apiBase_ falls back to the member origin_, not to the parameter, which has been moved from by
// then; this relies on origin_ being declared first.
HttpClipboardTransport::HttpClipboardTransport(TokenProvider tokenProvider, QString accountId,
                                               const ClipboardCryptoService& crypto, std::optional<QUrl> apiBase,
                                               const ClipboardIdentity& identity, QUrl origin, Clock& clock,
                                               Delay delay)
    : tokenProvider_(std::move(tokenProvider))
    , accountId_(std::move(accountId))
    , crypto_(crypto)
    , identity_(identity)
    , origin_(std::move(origin))
    , apiBase_(apiBase.value_or(origin_))
    , clock_(clock)
    , delay_(delay ? std::move(delay) : [&clock](std::chrono::milliseconds duration) { return clock.sleep(duration); })
    , proofs_(crypto)
{
    if (!ClipboardRequestProofs::isValidOrigin(origin_) || !ClipboardRequestProofs::isValidOrigin(apiBase_))
        throw ArgumentError(QStringLiteral("origin"), QStringLiteral("Invalid clipboard origin"),
                            origin_.toString() + u' ' + apiBase_.toString());
    // A followed redirect would carry the bearer token, and a proof signed for another target, to
    // a new address. A 3xx therefore arrives as a plain answer and is raised as a
    // ClipboardApiException with that status.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClipboardTransport::~HttpClipboardTransport() { close(); }

std::chrono::milliseconds HttpClipboardTransport::jitter() const
{
    // The cast keeps the range at 0 to 255 where char is signed: the byte 0xF0 must give 240 ms,
    // not -16.
    return std::chrono::milliseconds(static_cast<unsigned char>(crypto_.random(1).at(0)));
}

void HttpClipboardTransport::close()
{
    if (closed_)
        return;
    // Set before anything is aborted, so that a coroutine resumed by the abort sees it and a
    // nested close() returns at once.
    closed_ = true;
    for (const QPointer<ClipboardNotificationStream>& stream : std::exchange(streams_, {}))
        if (stream)
            stream->endForClosedTransport();
    // The list is emptied before the loop because abort() emits finished() synchronously, which
    // can resume attempt() and let it erase from inFlight_ in the middle of the iteration.
    for (const QPointer<QNetworkReply>& reply : std::exchange(inFlight_, {}))
        if (reply)
            reply->abort();
}

HttpClipboardTransport::Headers HttpClipboardTransport::headers(const QString& token, const QString& method,
                                                                const QString& target, const QByteArray& body,
                                                                bool candidate) const
{
    // The proof covers body, method, target, token and the current time, so the headers must be
    // built anew for each attempt. It names origin_ even when the request itself goes to a
    // different apiBase_.
    const Json proof = proofs_.httpProof(accountId_, body, identity_.deviceId(), method, clock_.now(),
                                         origin_.toString(), target, identity_.signingKeyPair(), token);
    Headers result {
        {"Authorization", "Bearer " + token.toUtf8()},
        {"X-Clipboard-Proof", ClipboardRequestProofs::proofHeader(proof).toLatin1()},
    };
    if (candidate)
        result.append({"X-Clipboard-Public-Key", identity_.signingPublicKey().toLatin1()});
    return result;
}

QCoro::Task<QByteArray> HttpClipboardTransport::request(QString method, QString target, QByteArray body,
                                                        bool candidate, qint64 maxResponseBytes)
{
    // Checked once, before a token is fetched or anything is sent.
    protocol::target(target);
    for (int attemptNumber = 0;; ++attemptNumber) {
        if (closed_)
            throw StateError(QStringLiteral("Clipboard transport closed"));
        try {
            QByteArray reply = co_await attempt(method, target, body, candidate, maxResponseBytes);
            co_return reply;
        } catch (const ClipboardApiException& failure) {
            // Only these two statuses are worth repeating; any other, or a busy answer on the last
            // attempt, goes to the caller unchanged.
            const bool busy = failure.status() == 429 || failure.status() == 503;
            if (!busy || attemptNumber + 1 >= kAttempts)
                throw;
        } catch (const NetworkFailure& failure) {
            if (attemptNumber + 1 >= kAttempts)
                throw ClipboardApiException(0, failure.timedOut ? QStringLiteral("network_timeout")
                                                                : QStringLiteral("network_unavailable"));
        }
        // An attempt that close() aborted ends the request at once, without waiting to retry.
        if (closed_)
            throw StateError(QStringLiteral("Clipboard transport closed"));
        // Waits 250 to 505 ms after the first attempt and 500 to 755 ms after the second; the
        // third does not get here. It stands after the handlers because C++ does not allow
        // co_await inside a catch block.
        co_await delay_(std::chrono::milliseconds(250 << attemptNumber) + jitter());
    }
}

QCoro::Task<QByteArray> HttpClipboardTransport::attempt(QString method, QString target, QByteArray body,
                                                        bool candidate, qint64 maxResponseBytes)
{
    // Asked for on every attempt, so a retry uses whatever token is current. close() may run
    // during this wait, hence the test that follows.
    const QString token = co_await tokenProvider_();
    if (closed_)
        throw StateError(QStringLiteral("Clipboard transport closed"));
    // The target replaces path and query of the base; it is canonical, so it goes out as it is.
    QNetworkRequest request(QUrl(apiBase_.toString(QUrl::FullyEncoded) + target, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers(token, method, target, body, candidate))
        request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

    QNetworkReply* reply = network_.sendCustomRequest(request, method.toLatin1(), body);
    // deleteLater() rather than delete, since this coroutine can be resumed from within the
    // reply's own finished() signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // The answer asked for may be held to less than the transport's cap; an error body, read
    // only for its code, may always have the cap.
    ReplyWatch watch(reply, clock_,
                     {std::min(maxResponseBytes, kMaxResponseBytes), kStageTimeout, true, kMaxResponseBytes});
    // Listed only for the length of the wait, so that close() can abort the reply.
    inFlight_.emplace_back(reply);
    co_await qCoro(reply).waitForFinished();
    std::erase_if(inFlight_, [reply](const QPointer<QNetworkReply>& entry) { return !entry || entry == reply; });

    // The watch is asked before the reply's own error is read, so an oversized answer becomes a
    // 413, which is not retried, and not a NetworkFailure, which is.
    if (watch.tooLarge())
        throw ClipboardApiException(413, QStringLiteral("response_too_large"));
    if (watch.timedOut())
        throw NetworkFailure(true);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply may have a status and still lose its connection within the body, so both are tested;
    // otherwise a truncated body could pass as a full answer.
    if (isNetworkLayerError(reply->error()) || !status.isValid())
        throw NetworkFailure(false);
    const int code = status.toInt();
    QByteArray answer = watch.takeBody();
    if (code >= 200 && code < 300)
        co_return answer;
    throw ClipboardApiException(code, errorCodeOf(answer));
}

std::unique_ptr<ClipboardNotificationStream> HttpClipboardTransport::notifications()
{
    auto stream = std::make_unique<ClipboardNotificationStream>(*this);
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](const auto& entry) { return !entry; }),
                   streams_.end());
    // The caller owns the stream and this list only observes it. It is entered before start(), so
    // a close() from then on finds it.
    streams_.emplace_back(stream.get());
    stream->start();
    return stream;
}

} // namespace tavlimo::clipboard
