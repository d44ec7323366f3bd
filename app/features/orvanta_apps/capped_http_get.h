#pragma once

#include "app/core/utils/clock.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace tavlimo {

// One GET through a client of its own, closed with every connection it opened when the request
// ends. Both waits run on the given clock; the body is read as it arrives and reading stops as
// soon as more than the cap was collected, so a server can never make us hold more than that.
class CappedHttpGet {
public:
    struct Request {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Until the connection stands and the request is sent.
        std::chrono::milliseconds connectTimeout{8000};
        // From then until the whole response has arrived.
        std::chrono::milliseconds responseTimeout{8000};
        qint64 maxBodyBytes = 0;
        // Says which redirect targets may be followed; none is followed without it.
        std::function<bool(const QUrl& target)> allowRedirect;
    };

    struct Response {
        // 0 when no HTTP answer arrived (network or TLS failure, time-out, refused redirect).
        int status = 0;
        QByteArray body;
        // More than the cap arrived; `body` holds what was read before reading stopped.
        bool exceeded = false;
        std::optional<QByteArray> etag;
        QString error;
    };

    // `tls` holds the certificates the server is checked against; verification is always on.
    static QCoro::Task<Response> get(Request request, Clock& clock, QSslConfiguration tls);
};

} // namespace tavlimo
