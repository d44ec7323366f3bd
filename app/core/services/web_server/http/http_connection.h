#pragma once

#include "app/core/services/web_server/http/http_response.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

// What a connection asks of the server for each request.
struct HttpHandlers {
    // A plain GET or HEAD.
    std::function<HttpResponse(const HttpRequest&)> handleRequest;
    // A WebSocket upgrade: a refusal to send, or nullopt to let it proceed.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> checkUpgrade;
    // Takes over the socket of an accepted upgrade (its request read) to answer 101.
    std::function<void(QTcpSocket*, const HttpRequest&)> adoptUpgrade;
    // A request whose handling failed (answered 500); the server keeps running.
    std::function<void(const QString& error)> recordFailure;
};

// One TCP connection of the LAN server: reads one request head at a time (bounded in size and
// time), answers it, and streams file bodies only as fast as the peer takes them, so that a
// slow reader never makes the server hold more than a couple of chunks. Owns itself and its
// socket; both go when the peer does.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, std::shared_ptr<HttpHandlers> handlers, Clock& clock);
    ~HttpConnection() override;

    // Answers `status` at once, before any request, and closes: a socket the server does not take.
    static HttpConnection* turnAway(QTcpSocket* socket, Clock& clock, int status);

    // Ends the connection at once (server stop with force).
    void abort();

    static constexpr Clock::Duration kHeadTimeout { 10000 };
    static constexpr Clock::Duration kIdleTimeout { 15000 };
    static constexpr qint64 kMaxBody = 1024 * 1024;
    static constexpr qint64 kChunkSize = 256 * 1024;
    static constexpr qint64 kHighWater = 1024 * 1024;

private:
    enum class State { ReadingHead, DiscardingBody, Writing, Done };

    void onReadyRead();
    void readHead();
    void dispatch();
    void respond(HttpResponse response, bool keepAlive, bool headOnly);
    void refuse(int status, const QString& text);
    void pump();
    void finishResponse(bool completed);
    void armTimer(Clock::Duration delay, bool answerTimeout);
    void close();
    HttpResponse failed(const std::exception& error);

    QPointer<QTcpSocket> socket_;
    std::shared_ptr<HttpHandlers> handlers_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("HttpServerManager") };
    State state_ = State::ReadingHead;
    std::optional<HttpRequest> pending_;
    qint64 discard_ = 0;
    std::unique_ptr<ClockTimer> timer_;

    // The response being written.
    std::unique_ptr<QFile> file_;
    qint64 remaining_ = 0;
    bool keepAlive_ = false;
    std::function<void(bool)> onFinished_;
};

} // namespace tavlimo
