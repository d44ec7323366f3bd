#pragma once

#include "app/core/utils/json.h"
#include "tests/support/test_certificate_authority.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavlimo::test {

// One HTTP request as it reached the server.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // The body as JSON (null when it is not JSON).
    Json json() const;
};

// A small HTTPS/1.1 server on 127.0.0.1 for tests of clients that speak to a web service: it
// records every request and answers through a handler, which may also leave a request without
// an answer (a service that stalls). Keep-alive is honoured; requests on one connection are
// answered in order.
class LocalHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        // Sent after the status line; a "content-type" here replaces the JSON default.
        QList<QPair<QByteArray, QByteArray>> headers = {};
    };
    // nullopt: the request is never answered.
    using Handler = std::function<std::optional<Reply>(const RecordedRequest& request)>;

    LocalHttpsServer(const TestCertificateAuthority& authority, Handler handler, QObject* parent = nullptr);

    int port() const { return server_.serverPort(); }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // TLS handshakes that failed (a client that did not trust the certificate, for one).
    int failedHandshakes() const { return failedHandshakes_; }

private:
    struct Connection {
        QPointer<QSslSocket> socket;
        QByteArray buffer;
        bool stalled = false;
    };
    void accept();
    void readFrom(Connection& connection);

    QSslServer server_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int failedHandshakes_ = 0;
};

} // namespace tavlimo::test
