// How fast WebSocket layers carry the file-transfer engine's chunk messages over 127.0.0.1:
// a client on one thread sends 5 MiB masked text frames (Base64 text, as a chunk's JSON is),
// at most three unanswered, and the server answers each with a small text message once it has
// the whole message as bytes, checked as UTF-8, on the thread that handles messages.
//
// Layers measured in the same run, in turns:
//   floor  - blocking sockets on two threads, masking a word at a time, no UTF-8 check: what
//            the wire allows (the per-frame work of shared/tools/wire-floor alone)
//   ours   - the application's WebSocketConnection on both ends, each on a Qt event loop
//   qt     - QWebSocket and QWebSocketServer, the layer the engine used before
//   beast  - Boost.Beast on both ends, the server's on an I/O thread of its own that hands each
//            message to the Qt event loop and takes the answer back (built where Boost is)
//
// usage: bench_websocket [messages] [rounds]   (defaults 100 and 3)

#include "app/core/services/web_server/http/http_request_head.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket/websocket_frame_parser.h"
#include "app/core/services/web_server/websocket/websocket_mask.h"
#include "app/core/services/web_server/websocket/websocket_frame_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#if __has_include(<boost/beast/websocket.hpp>)
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#define TAVLIMO_BENCH_BEAST 1
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavlimo;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kMessage = 5 * kMiB;
constexpr int kWindow = 3;
constexpr qint64 kLimit = 8 * kMiB;
const QByteArray kAck = "{\"type\":\"chunk_received\"}";

QByteArray base64Text(qint64 size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray text(size, Qt::Uninitialized);
    auto* random = QRandomGenerator::global();
    for (char& c : text)
        c = alphabet[random->bounded(64)];
    return text;
}

// Runs `body` on a thread with a Qt event loop of its own until it calls quit.
class EventThread {
public:
    explicit EventThread(std::function<void(QObject* context)> body)
    {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(&context_, [this, body] { body(&context_); });
    }
    ~EventThread()
    {
        thread_.quit();
        thread_.wait();
    }

private:
    QThread thread_;
    QObject context_;
};

// The sender's side of every layer: keeps the window full until `total` messages are out.
struct Window {
    int total = 0;
    int sent = 0;
    int answered = 0;
    template <typename Send> void fill(Send send)
    {
        while (sent < total && sent - answered < kWindow) {
            send();
            ++sent;
        }
    }
};

// ---- floor ----

void writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), 0);
        if (n <= 0)
            std::abort();
        data += n;
        size -= n;
    }
}

void readAll(int fd, char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n <= 0)
            std::abort();
        data += n;
        size -= n;
    }
}

double runFloor(const QByteArray& payload, int messages)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        QByteArray message(kMessage, Qt::Uninitialized);
        for (int i = 0; i < messages; ++i) {
            unsigned char header[14];
            readAll(fd, reinterpret_cast<char*>(header), 14); // 127-length form with a mask
            std::uint32_t key;
            std::memcpy(&key, header + 10, 4);
            readAll(fd, message.data(), kMessage);
            websocket_mask::applyInPlace(message.data(), kMessage, key);
            const QByteArray ack = WebSocketFrameWriter::header(WebSocketFrameParser::Opcode::Text, kAck.size(), nullptr) + kAck;
            writeAll(fd, ack.constData(), ack.size());
        }
        ::close(fd);
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    QElapsedTimer timer;
    timer.start();
    QByteArray frame(14 + kMessage, Qt::Uninitialized);
    Window window { messages };
    auto send = [&] {
        const std::uint32_t key = QRandomGenerator::global()->generate();
        const QByteArray head = WebSocketFrameWriter::header(WebSocketFrameParser::Opcode::Text, kMessage, &key);
        std::memcpy(frame.data(), head.constData(), 14);
        websocket_mask::copyMasked(frame.data() + 14, payload.constData(), kMessage, key);
        writeAll(fd, frame.constData(), frame.size());
    };
    window.fill(send);
    while (window.answered < messages) {
        char ack[2 + 64];
        readAll(fd, ack, 2 + kAck.size());
        ++window.answered;
        window.fill(send);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    server.join();
    ::close(fd);
    ::close(listener);
    return seconds;
}

// ---- ours ----

double runOurs(const QByteArray& payload, int messages)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    QEventLoop loop;
    int received = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = listener.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            const QByteArray buffered = socket->peek(HttpRequestHead::kMaxHeadSize);
            const qsizetype end = buffered.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const auto head = HttpRequestHead::parse(socket->read(end + 4)).head;
            socket->disconnect();
            auto* server = WebSocketConnection::accept(socket, *head->header("sec-websocket-key"), QUrl(), kLimit);
            server->setParent(&listener);
            QObject::connect(server, &WebSocketConnection::textMessageReceived, [&, server](const QByteArray& m) {
                if (m.size() != kMessage)
                    std::abort();
                server->sendTextMessage(kAck);
                if (++received == messages)
                    loop.quit();
            });
        });
    });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(listener.serverPort()));
    QElapsedTimer timer;
    {
        EventThread client([&](QObject* context) {
            auto* connection = new WebSocketConnection(kLimit, Clock::system(), context);
            auto* window = new Window { messages };
            auto send = [connection, &payload] { connection->sendTextMessage(payload); };
            QObject::connect(connection, &WebSocketConnection::connected, [&timer, window, send] {
                timer.start();
                window->fill(send);
            });
            QObject::connect(connection, &WebSocketConnection::textMessageReceived, [window, send](const QByteArray&) {
                ++window->answered;
                window->fill(send);
            });
            connection->open(url);
        });
        loop.exec();
    }
    return timer.nsecsElapsed() / 1e9;
}

// ---- Qt's layer ----

double runQt(const QByteArray& payload, int messages)
{
    QWebSocketServer listener(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    listener.listen(QHostAddress::LocalHost);
    listener.setMaxPendingConnections(1);
    QEventLoop loop;
    int received = 0;
    QObject::connect(&listener, &QWebSocketServer::newConnection, [&] {
        QWebSocket* server = listener.nextPendingConnection();
        server->setParent(&listener);
        QObject::connect(server, &QWebSocket::textMessageReceived, [&, server](const QString& m) {
            // The engine took every frame on as UTF-8.
            if (m.toUtf8().size() != kMessage)
                std::abort();
            server->sendTextMessage(QString::fromUtf8(kAck));
            if (++received == messages)
                loop.quit();
        });
    });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(listener.serverPort()));
    QElapsedTimer timer;
    {
        EventThread client([&](QObject* context) {
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, context);
            socket->setMaxAllowedIncomingMessageSize(quint64(kLimit));
            auto* window = new Window { messages };
            auto send = [socket, &payload] { socket->sendTextMessage(QString::fromUtf8(payload)); };
            QObject::connect(socket, &QWebSocket::connected, [&timer, window, send] {
                timer.start();
                window->fill(send);
            });
            QObject::connect(socket, &QWebSocket::textMessageReceived, [window, send](const QString&) {
                ++window->answered;
                window->fill(send);
            });
            socket->open(url);
        });
        loop.exec();
    }
    return timer.nsecsElapsed() / 1e9;
}

// ---- Boost.Beast ----

#ifdef TAVLIMO_BENCH_BEAST
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// The server: reads on its I/O thread, hands each message to the Qt loop as a QByteArray (one
// copy out of Beast's buffer), and writes the answer that the loop posts back.
class BeastServer {
public:
    explicit BeastServer(std::function<void(QByteArray)> deliver)
        : deliver_(std::move(deliver))
        , acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
    }
    quint16 port() const { return acceptor_.local_endpoint().port(); }
    void start()
    {
        thread_ = std::thread([this] {
            acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
                if (error)
                    return;
                stream_.emplace(std::move(socket));
                stream_->read_message_max(kLimit);
                stream_->auto_fragment(false);
                stream_->async_accept([this](beast::error_code e) {
                    if (!e)
                        read();
                });
            });
            io_.run();
        });
    }
    void answer(QByteArray text)
    {
        net::post(io_, [this, text] {
            queue_.push_back(text);
            if (queue_.size() == 1)
                writeNext();
        });
    }
    ~BeastServer()
    {
        io_.stop();
        thread_.join();
    }

private:
    void read()
    {
        stream_->async_read(buffer_, [this](beast::error_code error, std::size_t) {
            if (error)
                return;
            const auto data = buffer_.cdata();
            deliver_(QByteArray(static_cast<const char*>(data.data()), qsizetype(data.size())));
            buffer_.consume(buffer_.size());
            read();
        });
    }
    void writeNext()
    {
        stream_->text(true);
        stream_->async_write(net::buffer(queue_.front().constData(), size_t(queue_.front().size())),
            [this](beast::error_code error, std::size_t) {
                if (error)
                    return;
                queue_.erase(queue_.begin());
                if (!queue_.empty())
                    writeNext();
            });
    }

    std::function<void(QByteArray)> deliver_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    std::optional<beast::websocket::stream<tcp::socket>> stream_;
    beast::flat_buffer buffer_;
    std::vector<QByteArray> queue_;
    std::thread thread_;
};

double runBeast(const QByteArray& payload, int messages)
{
    QEventLoop loop;
    int received = 0;
    BeastServer* serverPointer = nullptr;
    BeastServer server([&](QByteArray message) {
        QMetaObject::invokeMethod(&loop, [&, message] {
            if (message.size() != kMessage)
                std::abort();
            serverPointer->answer(kAck);
            if (++received == messages)
                loop.quit();
        });
    });
    serverPointer = &server;
    server.start();
    QElapsedTimer timer;
    std::thread client([&] {
        net::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
        beast::websocket::stream<tcp::socket> ws(std::move(socket));
        ws.read_message_max(kLimit);
        ws.auto_fragment(false);
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
        timer.start();
        Window window { messages };
        beast::flat_buffer buffer;
        auto send = [&] { ws.write(net::buffer(payload.constData(), size_t(payload.size()))); };
        window.fill(send);
        while (window.answered < messages) {
            ws.read(buffer);
            buffer.consume(buffer.size());
            ++window.answered;
            window.fill(send);
        }
    });
    loop.exec();
    client.join();
    return timer.nsecsElapsed() / 1e9;
}
#endif

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QByteArray payload = base64Text(kMessage);

    std::vector<std::pair<const char*, std::function<double(const QByteArray&, int)>>> layers = {
        { "floor", runFloor },
        { "ours", runOurs },
        { "qt", runQt },
    };
#ifdef TAVLIMO_BENCH_BEAST
    layers.push_back({ "beast", runBeast });
#endif
    std::map<std::string, std::vector<double>> rates;
    for (int round = 0; round < rounds; ++round)
        for (const auto& [name, run] : layers) {
            const double seconds = run(payload, messages);
            const double rate = double(messages) * kMessage / kMiB / seconds;
            rates[name].push_back(rate);
            std::printf("round %d %-6s %8.1f MiB/s\n", round + 1, name, rate);
            std::fflush(stdout);
        }
    const double floor = median(rates["floor"]);
    std::printf("\n%d x 5 MiB masked text frames, medians of %d rounds:\n", messages, rounds);
    for (const auto& [name, run] : layers)
        std::printf("  %-6s %8.1f MiB/s  %.2f x floor\n", name, median(rates[name]), median(rates[name]) / floor);
    return 0;
}
