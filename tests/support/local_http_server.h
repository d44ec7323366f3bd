#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTcpSocket;

namespace tavlimo::test {

// One request as the server read it. Header names are lower-cased.
struct HttpRequest {
    QByteArray method;
    QString path;   // without the query
    QString target; // path and query as sent
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;

    bool hasHeader(const QByteArray& name) const { return headers.count(name.toLower()) > 0; }
    QByteArray header(const QByteArray& name) const;
    // The bearer of an "authorization: Bearer …" header.
    std::optional<QString> bearer() const;
    // The body parsed as JSON (null when it is not JSON).
    Json json() const;
};

// What the server answers; besides ordinary replies it can hang, send broken bytes, or stream a
// body larger than anything it holds.
struct HttpReply {
    enum class Kind { Normal, Stall, Raw, Close, Stream };

    Kind kind = Kind::Normal;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray raw;
    // Stream: `body` repeated until `streamLength` bytes were sent, or for ever without one (a
    // chunked body that never ends). Written as the client takes it, never queued whole.
    std::optional<qint64> streamLength;

    static HttpReply json(int status, const Json& body);
    // {"error": {"code": code}} with this status.
    static HttpReply error(int status, const QString& code);
    static HttpReply bytes(int status, QByteArray body, QByteArray contentType = "application/json");
    // Reads the request, then never answers (the connection stays open).
    static HttpReply stall();
    // Sends these bytes as they are, then closes.
    static HttpReply rawBytes(QByteArray bytes);
    // Closes the connection without answering.
    static HttpReply close();
    // A status and a body of `length` bytes made of `pattern` over and over.
    static HttpReply streamed(int status, qint64 length, QByteArray pattern);
    // A status and a chunked body of `pattern` over and over that never ends.
    static HttpReply endless(int status, QByteArray pattern);
};

// A real HTTP/1.1 server on 127.0.0.1 for fakes of the maker's services: keep-alive,
// Content-Length bodies, every request recorded.
class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Listens on a free port of 127.0.0.1 at once.
    explicit LocalHttpServer(Handler handler, QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    // "http://127.0.0.1:PORT"
    QString origin() const;

    const std::vector<HttpRequest>& requests() const { return requests_; }
    int count(const QByteArray& method, const QString& path) const;
    void clearRequests() { requests_.clear(); }
    // Requests that are being held by a stall.
    int stalledCount() const { return static_cast<int>(stalled_.size()); }
    // Answers the oldest stalled request now, as a reply that arrives late.
    void answerStalled(const HttpReply& reply);
    // Runs the event loop until no new request has come for a few rounds: detached work that
    // talks to this server has ended and its replies have been taken in.
    void waitUntilQuiet();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpReply& reply);
    void startStream(QTcpSocket* socket, const HttpReply& reply);
    void pumpStream(QTcpSocket* socket);

    Handler handler_;
    QTcpServer server_;
    std::vector<HttpRequest> requests_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<QPointer<QTcpSocket>> stalled_;
    struct Stream {
        QByteArray pattern;
        std::optional<qint64> remaining; // none: endless
    };
    std::map<QTcpSocket*, Stream> streams_;
};

} // namespace tavlimo::test
