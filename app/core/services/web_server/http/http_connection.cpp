/*
 * Serves HTTP/1.1 on one accepted socket, one request at a time, driven by the socket's signals
 * and a state value. A request head is read whole, a declared body is thrown away, the handlers
 * supply an answer, and the answer is written out in pieces as the socket drains. After that the
 * connection either waits for the next request or closes. An admitted WebSocket upgrade leaves
 * this path: the socket is handed over and the connection object deletes itself. Every answer goes
 * through respond, and its completion callback is run by finishResponse.
 */
#include "app/core/services/web_server/http/http_connection.h"

#include <exception>

namespace tavlimo {

namespace {

// Starting headers of an answer. respond works on a copy, so a handler's Content-Type replaces the
// plain-text one for that answer only.
const QList<std::pair<QByteArray, QByteArray>>& defaultHeaders()
{
    static const QList<std::pair<QByteArray, QByteArray>> headers {
        { "Content-Type", "text/plain; charset=utf-8" },
        { "X-Frame-Options", "SAMEORIGIN" },
        { "X-Content-Type-Options", "nosniff" },
        { "X-XSS-Protection", "1; mode=block" },
    };
    return headers;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, std::shared_ptr<HttpHandlers> handlers, Clock& clock)
    : socket_(socket)
    , handlers_(std::move(handlers))
    , clock_(clock)
{
    // The connection owns the socket from here, so deleting the connection deletes the socket too,
    // unless an upgrade detaches it first.
    socket->setParent(this);
    // Pipelined requests beyond this stay in the kernel until the current answer is done.
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // A peer that leaves mid-answer still triggers the completion callback, with false. This
        // must come before the state becomes Done, which would hide that an answer was under way.
        if (state_ == State::Writing)
            finishResponse(false);
        state_ = State::Done;
        timer_.reset();
        deleteLater();
    });
    armTimer(kHeadTimeout, true);
    // Bytes that arrived before the signals were connected may bring no further readyRead. The
    // call is queued so that it runs after construction, and after turnAway has begun its answer.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

// Answers without reading a request. respond moves the state to Writing, so incoming bytes are
// ignored and the empty handlers are not consulted; with keep-alive off, the connection closes
// once the answer has drained.
HttpConnection* HttpConnection::turnAway(QTcpSocket* socket, Clock& clock, int status)
{
    auto* connection = new HttpConnection(socket, std::make_shared<HttpHandlers>(), clock);
    HttpResponse response = HttpResponse::text(status, QString::fromLatin1(HttpResponse::reasonPhrase(status)));
    response.setHeader("Retry-After", "1");
    connection->respond(std::move(response), false, false);
    return connection;
}

void HttpConnection::abort()
{
    if (state_ == State::Writing)
        finishResponse(false);
    state_ = State::Done;
    timer_.reset();
    if (socket_)
        socket_->abort();
    deleteLater();
}

// Arriving bytes do not extend the deadline, so it bounds the head and the discarded body
// together. With answerTimeout, a client that left unread bytes gets a 408; otherwise the
// connection just closes.
void HttpConnection::armTimer(Clock::Duration delay, bool answerTimeout)
{
    timer_ = clock_.schedule(delay, [this, answerTimeout] {
        if (state_ != State::ReadingHead && state_ != State::DiscardingBody)
            return;
        if (answerTimeout && socket_ && socket_->bytesAvailable() > 0)
            refuse(408, QStringLiteral("Request Timeout"));
        else
            close();
    });
}

void HttpConnection::close()
{
    state_ = State::Done;
    timer_.reset();
    if (socket_)
        socket_->disconnectFromHost();
}

void HttpConnection::onReadyRead()
{
    if (!socket_)
        return;
    if (state_ == State::DiscardingBody) {
        // Reads no further than the body's end, leaving a pipelined request in place. With 10
        // bytes to discard and 4 available, 6 remain; if 20 then arrive, 6 are dropped and 14 stay
        // for the next head.
        const QByteArray dropped = socket_->read(qMin(discard_, socket_->bytesAvailable()));
        discard_ -= dropped.size();
        if (discard_ == 0)
            dispatch();
        return;
    }
    if (state_ == State::ReadingHead)
        readHead();
}

void HttpConnection::readHead()
{
    // Peeking leaves an incomplete head in the socket, so each readyRead looks at it again from
    // its start. Nothing is consumed until the blank line is found.
    const QByteArray buffered = socket_->peek(HttpRequestHead::kMaxHeadSize);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() >= HttpRequestHead::kMaxHeadSize)
            refuse(431, QStringLiteral("Request Header Fields Too Large"));
        return;
    }
    auto parsed = HttpRequestHead::parse(buffered.first(end + 4));
    if (!parsed.head) {
        socket_->read(end + 4);
        refuse(parsed.errorStatus, QString::fromLatin1(HttpResponse::reasonPhrase(parsed.errorStatus)));
        return;
    }
    HttpRequest request { std::move(*parsed.head), socket_->peerAddress() };

    if (request.head.isWebSocketUpgrade()) {
        if (const int status = request.head.upgradeRefusalStatus(buffered.first(end + 4))) {
            socket_->read(end + 4);
            refuse(status, QString::fromLatin1(HttpResponse::reasonPhrase(status)));
            return;
        }
        std::optional<HttpResponse> refusal;
        try {
            // Without a checkUpgrade handler upgrades are refused with 403. An empty result means
            // the upgrade is admitted.
            refusal = handlers_->checkUpgrade ? handlers_->checkUpgrade(request) : HttpResponse::text(403, "Forbidden");
        } catch (const std::exception& error) {
            refusal = failed(error);
        }
        if (refusal) {
            socket_->read(end + 4);
            respond(std::move(*refusal), false, false);
            return;
        }
        // The socket and whatever follows the request in it go to the WebSocket layer.
        socket_->read(end + 4);
        state_ = State::Done;
        timer_.reset();
        QTcpSocket* socket = socket_;
        // The handover order matters: the disconnected handler must no longer fire for this
        // socket, and the parent must be cleared, or deleting this connection would destroy a
        // socket that now belongs to someone else.
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket_ = nullptr;
        deleteLater();
        if (handlers_->adoptUpgrade)
            handlers_->adoptUpgrade(socket, request);
        else
            socket->deleteLater();
        return;
    }

    socket_->read(end + 4);
    // Refused before any of the body is read. The connection closes afterwards, so the unread body
    // cannot be taken for another request.
    if (request.head.contentLength > kMaxBody) {
        refuse(413, QStringLiteral("Content Too Large"));
        return;
    }
    pending_ = std::move(request);
    discard_ = pending_->head.contentLength;
    if (discard_ > 0) {
        state_ = State::DiscardingBody;
        // Part or all of the body may already be buffered, and no new signal would announce it.
        onReadyRead();
        return;
    }
    dispatch();
}

void HttpConnection::dispatch()
{
    HttpRequest request = std::move(*pending_);
    pending_.reset();
    const bool headOnly = request.head.method == "HEAD";
    const bool keepAlive = request.head.keepAlive();
    // The body is already gone at this point, so even a 405 can keep the connection open.
    if (request.head.method != "GET" && !headOnly) {
        HttpResponse response = HttpResponse::text(405, QStringLiteral("Method Not Allowed"));
        response.setHeader("Allow", "GET, HEAD");
        respond(std::move(response), keepAlive, false);
        return;
    }
    HttpResponse response;
    try {
        response = handlers_->handleRequest(request);
    } catch (const std::exception& error) {
        response = failed(error);
    }
    respond(std::move(response), keepAlive, headOnly);
}

// The exception text goes to the log and to recordFailure; the client sees only a generic 500.
HttpResponse HttpConnection::failed(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    logger_.severe(QStringLiteral("Error handling HTTP request: ") + text);
    if (handlers_->recordFailure)
        handlers_->recordFailure(QStringLiteral("HTTP request handling failed: ") + text);
    return HttpResponse::text(500, QStringLiteral("Server error"));
}

void HttpConnection::refuse(int status, const QString& text)
{
    respond(HttpResponse::text(status, text), false, false);
}

void HttpConnection::respond(HttpResponse response, bool keepAlive, bool headOnly)
{
    if (!socket_)
        return;
    timer_.reset();
    // The file is opened before the head is built, so a failure can still become a 500. HEAD never
    // opens it.
    if (response.file && !headOnly) {
        file_ = std::make_unique<QFile>(response.file->path);
        if (!file_->open(QIODevice::ReadOnly) || !file_->seek(response.file->offset)) {
            logger_.severe(QStringLiteral("File download request failed: cannot open ") + response.file->path);
            file_.reset();
            response = HttpResponse::text(500, QStringLiteral("Server error"));
        }
    }
    QList<std::pair<QByteArray, QByteArray>> headers = defaultHeaders();
    for (const auto& [name, value] : response.headers) {
        bool replaced = false;
        // Names match regardless of case and a later value replaces an earlier one, so a name
        // occurs only once in the answer.
        for (auto& header : headers)
            if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
                header.second = value;
                replaced = true;
            }
        if (!replaced)
            headers.append({ name, value });
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + HttpResponse::reasonPhrase(response.status) + "\r\n";
    // A handler's own Content-Length is dropped in favour of the computed one, which HEAD answers
    // also carry although no body follows.
    for (const auto& [name, value] : headers)
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.bodyLength()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";

    keepAlive_ = keepAlive;
    onFinished_ = std::move(response.onFinished);
    state_ = State::Writing;
    socket_->write(head);
    if (headOnly) {
        file_.reset();
        remaining_ = 0;
    } else if (file_) {
        remaining_ = response.file->length;
    } else {
        socket_->write(response.body);
        remaining_ = 0;
    }
    pump();
}

// Runs once from respond and again whenever the socket reports written bytes. It stops refilling
// at kHighWater, so a large file is not gathered in memory for a slow client.
void HttpConnection::pump()
{
    if (state_ != State::Writing || !socket_)
        return;
    while (remaining_ > 0 && socket_->bytesToWrite() < kHighWater) {
        const QByteArray chunk = file_->read(qMin(kChunkSize, remaining_));
        if (chunk.isEmpty()) {
            // The file shrank under us: cut the connection so the body is never taken as whole.
            logger_.severe(QStringLiteral("File download request failed: short read from ") + file_->fileName());
            finishResponse(false);
            state_ = State::Done;
            socket_->abort();
            return;
        }
        remaining_ -= chunk.size();
        socket_->write(chunk);
    }
    // Success means that everything has left the socket's own buffer, not that the client has
    // received it.
    if (remaining_ == 0 && socket_->bytesToWrite() == 0)
        finishResponse(true);
}

void HttpConnection::finishResponse(bool completed)
{
    file_.reset();
    remaining_ = 0;
    // The callback is moved out before it is called, so it runs at most once even if it leads back
    // here. The file is already closed by then.
    if (auto done = std::move(onFinished_)) {
        onFinished_ = nullptr;
        done(completed);
    }
    // The callback may itself have ended the connection, hence the second look at the state. After
    // a failure, the caller does the teardown.
    if (!completed || state_ != State::Writing)
        return;
    if (!keepAlive_) {
        close();
        return;
    }
    state_ = State::ReadingHead;
    armTimer(kIdleTimeout, false);
    // A pipelined request may already be buffered without another signal to come. Queuing the call
    // lets the current one unwind first.
    if (socket_ && socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

} // namespace tavlimo
