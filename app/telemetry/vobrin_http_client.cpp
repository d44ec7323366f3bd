/*
 * Sends telemetry records as JSON POST requests and turns the answers into response records. The
 * public methods differ in path and record type and share post, which scrubs the body, waits under
 * a time and size limit and reports the outcome as an Exchange. A status of 0 there means that no
 * usable answer came. trackEvent and reportError reduce any failure to a default response,
 * sendPageView to false, while sendHeartbeat keeps the reason as text.
 */
#include "app/telemetry/vobrin_http_client.h"

#include "app/core/utils/async.h"
#include "app/core/utils/outside_json.h"
#include "app/core/utils/reply_watch.h"
#include "app/telemetry/pii_scrubber.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>

#include <QCoroNetworkReply>

#include <memory>

namespace tavlimo::telemetry {

VobrinHttpClient::VobrinHttpClient(const VobrinStatusConfig& config, Clock& clock,
                                   std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent), config_(config), clock_(clock), tls_(std::move(tls))
{
    // The app key goes to the configured service and nowhere else.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QCoro::Task<> VobrinHttpClient::warmUp()
{
    // The result is dropped; the call is made for its side effect of loading the library.
    co_await runInWorker([] { return QSslSocket::supportsSsl(); });
}

QCoro::Task<VobrinHttpClient::Exchange> VobrinHttpClient::post(QString path, Json body)
{
    QNetworkRequest request(QUrl(config_.baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-App-Key", config_.appKey.toUtf8());
    if (tls_)
        request.setSslConfiguration(*tls_);
    // The QPointer becomes null if the reply is deleted during the wait, which the check after it
    // relies on.
    QPointer<QNetworkReply> reply = network_.post(request, json::dumpUtf8(PiiScrubber::scrubMap(body)));
    ReplyWatch watch(reply, clock_, {kMaxAnswerBytes, config_.requestTimeout, false});
    co_await qCoro(reply.data()).waitForFinished();
    // The status starts at 0, so each early return below counts as no answer, and sendHeartbeat
    // passes its error text on.
    Exchange exchange;
    if (!reply) {
        exchange.error = QStringLiteral("the request was dropped");
        co_return exchange;
    }
    reply->deleteLater();
    // The time and size verdicts come before the status, because a reply cut off halfway may
    // already carry a 200.
    if (watch.timedOut()) {
        exchange.error = QStringLiteral("no answer within the time-out");
        co_return exchange;
    }
    if (watch.tooLarge()) {
        exchange.error = QStringLiteral("the answer is larger than the limit");
        co_return exchange;
    }
    // Without an HTTP answer the attribute is an invalid variant, which toInt turns into 0.
    exchange.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    exchange.body = watch.takeBody();
    // Qt also reports 4xx and 5xx answers as errors; a 404 therefore keeps its status and gets no
    // error text here.
    if (reply->error() != QNetworkReply::NoError && exchange.status == 0)
        exchange.error = reply->errorString();
    co_return exchange;
}

std::optional<Json> VobrinHttpClient::jsonObjectOf(const Exchange& exchange)
{
    if (exchange.status != 200)
        return std::nullopt;
    std::optional<Json> body = json::parseOutside(exchange.body);
    if (!body || !body->is_object())
        return std::nullopt;
    return body;
}

// The response record of a 200 answer with a body of the right shape, else an unsuccessful one.
template <typename Response>
Response VobrinHttpClient::responseOf(const Exchange& exchange)
{
    try {
        if (const std::optional<Json> body = jsonObjectOf(exchange))
            return Response::fromJson(*body);
    } catch (const std::exception&) {
    }
    // Reached after another status, a body that is not an object, or an exception from fromJson;
    // the caller cannot tell these apart.
    return Response{};
}

QCoro::Task<EventResponse> VobrinHttpClient::trackEvent(EventRequest request)
{
    const Exchange exchange = co_await post(QStringLiteral("/api/v1/track"), request.toJson());
    co_return responseOf<EventResponse>(exchange);
}

QCoro::Task<HeartbeatResponse> VobrinHttpClient::sendHeartbeat(HeartbeatRequest request)
{
    const Exchange exchange = co_await post(QStringLiteral("/api/v1/heartbeat"), request.toJson());
    // The status is checked before jsonObjectOf, which gives nullopt for anything but 200 and
    // would blur the reasons: a 503 becomes "HTTP 503", and the last message below is left for a
    // 200 with an unsuitable body.
    if (exchange.status == 0)
        co_return HeartbeatResponse::failure(exchange.error);
    if (exchange.status != 200)
        co_return HeartbeatResponse::failure(QStringLiteral("HTTP ") + QString::number(exchange.status));
    try {
        if (const std::optional<Json> body = jsonObjectOf(exchange))
            co_return HeartbeatResponse::fromJson(*body);
    } catch (const std::exception& error) {
        co_return HeartbeatResponse::failure(QString::fromUtf8(error.what()));
    }
    co_return HeartbeatResponse::failure(QStringLiteral("the answer is not a JSON object"));
}

QCoro::Task<ErrorResponse> VobrinHttpClient::reportError(ErrorRequest request)
{
    const Exchange exchange = co_await post(QStringLiteral("/api/v1/error"), request.toJson());
    co_return responseOf<ErrorResponse>(exchange);
}

QCoro::Task<bool> VobrinHttpClient::sendPageView(PageViewRequest request)
{
    const Exchange exchange = co_await post(QStringLiteral("/api/v1/pageview"), request.toJson());
    // The status alone decides; the body is not looked at.
    co_return exchange.status == 200;
}

} // namespace tavlimo::telemetry
