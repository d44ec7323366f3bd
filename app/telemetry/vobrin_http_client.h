#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/telemetry/models/error_records.h"
#include "app/telemetry/models/event_records.h"
#include "app/telemetry/models/heartbeat_records.h"
#include "app/telemetry/models/page_view_request.h"
#include "app/telemetry/vobrin_status_config.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>

#include <QCoroTask>

#include <optional>

namespace tavlimo::telemetry {

// The four requests to the telemetry service. Every body is scrubbed before it leaves; every
// failure (a status other than 200, a body of the wrong shape, a network or TLS error, no
// answer within the time-out on `clock`) becomes an unsuccessful response. Nothing is retried
// here and nothing throws.
class VobrinHttpClient : public QObject {
    Q_OBJECT
public:
    // The service answers with a few small fields; a longer answer is not read further and fails.
    static constexpr qint64 kMaxAnswerBytes = 1'048'576;

    // `tls` holds the certificates the service is checked against; none: the system's, read
    // when the first request needs them.
    VobrinHttpClient(const VobrinStatusConfig& config, Clock& clock, std::optional<QSslConfiguration> tls = std::nullopt,
                     QObject* parent = nullptr);

    // Loads the TLS library on a worker thread, so that the first request does not load it on the
    // event loop (it takes milliseconds that start-up would otherwise wait for).
    static QCoro::Task<> warmUp();

    QCoro::Task<EventResponse> trackEvent(EventRequest request);
    QCoro::Task<HeartbeatResponse> sendHeartbeat(HeartbeatRequest request);
    QCoro::Task<ErrorResponse> reportError(ErrorRequest request);
    QCoro::Task<bool> sendPageView(PageViewRequest request);

private:
    struct Exchange {
        int status = 0; // 0: no HTTP answer at all
        QByteArray body;
        QString error;
    };
    QCoro::Task<Exchange> post(QString path, Json body);
    // The JSON object of a 200 answer, or nullopt.
    static std::optional<Json> jsonObjectOf(const Exchange& exchange);
    template <typename Response>
    static Response responseOf(const Exchange& exchange);

    const VobrinStatusConfig config_;
    Clock& clock_;
    std::optional<QSslConfiguration> tls_;
    QNetworkAccessManager network_;
};

} // namespace tavlimo::telemetry
