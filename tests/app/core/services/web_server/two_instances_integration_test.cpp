// Two devices in two processes, each with its own home and its own LAN server on 127.0.0.1:
// the second dials the first, pairs with the code the first one shows, adopts its socket as an
// authorised connection of its own server, and both exchange encrypted text. The test program
// runs itself twice as the two devices (MessagingPeerProcess.Serve) and steers them by lines on
// their standard input and output.

#include "app/core/models/message_model.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/messaging_node.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace tavlimo;
using test::waitUntil;

namespace {

constexpr const char* kPeerRole = "TAVLIMO_MESSAGING_PEER";


void say(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

// The device side of the test: one node, plus the socket it dials to the other device.
class PeerProcess {
public:
    explicit PeerProcess() : node(test::findFreePortBlock(10)) {}

    void run()
    {
        if (!node.start()) {
            say(QStringLiteral("FAIL server did not start"));
            return;
        }
        say(QStringLiteral("READY %1 %2").arg(node.port()).arg(node.deviceId()));
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QString buffer;
        bool quit = false;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                quit = true;
                return;
            }
            buffer += QString::fromUtf8(chunk, int(n));
            int end;
            while ((end = buffer.indexOf(u'\n')) >= 0) {
                const QString line = buffer.left(end).trimmed();
                buffer.remove(0, end + 1);
                quit = quit || !command(line);
            }
        });
        waitUntil([&] { return quit; }, 120000);
    }

private:
    bool command(const QString& line)
    {
        const QString verb = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1);
        if (verb == QLatin1String("CODE")) {
            say(QStringLiteral("CODE ") + node.shownCode());
        } else if (verb == QLatin1String("DIAL")) {
            dial(rest.toInt());
        } else if (verb == QLatin1String("ENTER")) {
            Json frame{{"type", "verification_code"}, {"code", json::toStd(rest)}, {"verificationId", json::toStd(verificationId_)}};
            socket_->sendTextMessage(json::dump(frame));
        } else if (verb == QLatin1String("SEND")) {
            const QString peer = rest.section(u' ', 0, 0);
            say(node.sendText(peer, rest.section(u' ', 1)) ? QStringLiteral("SENT ok") : QStringLiteral("SENT failed"));
        } else if (verb == QLatin1String("MESSAGES")) {
            Json list = Json::array();
            for (const MessageModel& m : node.store->getMessagesForDevice(rest))
                list.push_back(Json{{"senderId", json::toStd(m.senderId())}, {"content", json::toStd(m.content())}});
            // How many of them the peer sent: each text arrives once, attributed to its sender.
            int fromPeer = 0;
            for (const MessageModel& m : node.store->getMessagesForDevice(rest))
                fromPeer += m.senderId() == rest ? 1 : 0;
            say(QStringLiteral("MESSAGES %1 %2").arg(fromPeer).arg(json::dump(list)));
        } else if (verb == QLatin1String("QUIT")) {
            return false;
        }
        return true;
    }

    void dial(int port)
    {
        socket_ = std::make_unique<QWebSocket>();
        const Json info{{"id", json::toStd(node.deviceId())}, {"name", "Second device"}, {"deviceType", "Linux"},
                        {"isWebDevice", false}};
        QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& text) { onFrame(text); });
        socket_->open(test::deviceSocketUrl(port, info));
    }

    // Admission as the dialling side sees it; once the other device lets us in, the socket
    // becomes an ordinary authorised connection of our own server.
    void onFrame(const QString& text)
    {
        if (adopted_) {
            node.lan->accountPeers().routePeerMessage(socket_.get(), text);
            return;
        }
        const auto frame = json::parse(text);
        if (!frame || !frame->is_object())
            return;
        const QString type = json::stringField(*frame, "type").value_or(QString());
        if (type == QLatin1String("handshake")) {
            peerId_ = json::stringField(*frame, "senderId").value_or(QString());
            peerKey_ = json::stringField(*frame, "publicKey").value_or(QString());
            Json handshake{{"type", "handshake"},
                           {"senderId", json::toStd(node.deviceId())},
                           {"publicKey", json::toStd(node.envelopeCrypto->getPublicKeyPem())},
                           {"signingPublicKey", json::toStd(node.keys->getSigningPublicKey().value_or(QString()))},
                           {"timestamp", json::toStd(iso_time::formatUtc(QDateTime::currentDateTimeUtc()))}};
            socket_->sendTextMessage(json::dump(handshake));
            Json deviceInfo{{"type", "device_info"}, {"id", json::toStd(node.deviceId())}, {"name", "Second device"},
                            {"deviceType", "Linux"}, {"isWebDevice", false}, {"senderId", json::toStd(node.deviceId())}};
            socket_->sendTextMessage(json::dump(deviceInfo));
        } else if (type == QLatin1String("key_exchange")) {
            peerSigningKey_ = json::stringField(*frame, "signingPublicKey").value_or(QString());
        } else if (type == QLatin1String("verification_required")) {
            verificationId_ = json::stringField(*frame, "verificationId").value_or(QString());
            say(QStringLiteral("NEED_CODE"));
        } else if (type == QLatin1String("verification_response")) {
            if (!json::boolField(*frame, "success").value_or(false))
                say(QStringLiteral("REFUSED ") + json::stringField(*frame, "message").value_or(QString()));
        } else if (type == QLatin1String("device_info")) {
            adopted_ = true;
            node.lan->accountPeers().attachAccountPeer(socket_.get(), peerId_, QStringLiteral("macOS"), true,
                                                       QStringLiteral("127.0.0.1"),
                                                       json::stringField(*frame, "name").value_or(peerId_), peerKey_,
                                                       peerSigningKey_);
            say(QStringLiteral("PAIRED ") + peerId_);
        }
    }

    test::MessagingNode node;
    std::unique_ptr<QWebSocket> socket_;
    QString verificationId_, peerId_, peerKey_, peerSigningKey_;
    bool adopted_ = false;
};

// One device process, steered from the test.
class Device {
public:
    Device()
    {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments({QStringLiteral("--gtest_filter=MessagingPeerProcess.Serve")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kPeerRole), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~Device()
    {
        send(QStringLiteral("QUIT"));
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    void send(const QString& line) { process_.write((line + u'\n').toUtf8()); }
    // The next line starting with `prefix`; other output (gtest's own) is skipped.
    QString expect(const QString& prefix, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(prefix) || line.startsWith(QLatin1String("FAIL")))
                    return line;
            }
            process_.waitForReadyRead(50);
        }
        return QStringLiteral("FAIL timed out waiting for ") + prefix;
    }
    QString ask(const QString& line, const QString& prefix)
    {
        send(line);
        return expect(prefix);
    }

private:
    QProcess process_;
};

} // namespace

TEST(MessagingPeerProcess, Serve)
{
    if (qEnvironmentVariableIsEmpty(kPeerRole))
        GTEST_SKIP() << "runs only as a device process of TwoInstances";
    PeerProcess().run();
}

TEST(TwoInstances, PairByCodeAndChatBothWays)
{
    if (!qEnvironmentVariableIsEmpty(kPeerRole))
        GTEST_SKIP();
    Device first, second;
    const QStringList a = first.expect(QStringLiteral("READY")).split(u' ');
    const QStringList b = second.expect(QStringLiteral("READY")).split(u' ');
    ASSERT_EQ(a.size(), 3) << a.join(u' ').toStdString();
    ASSERT_EQ(b.size(), 3) << b.join(u' ').toStdString();
    const QString firstId = a[2], secondId = b[2];

    ASSERT_EQ(second.ask(QStringLiteral("DIAL ") + a[1], QStringLiteral("NEED_CODE")), QStringLiteral("NEED_CODE"));
    const QString code = first.ask(QStringLiteral("CODE"), QStringLiteral("CODE")).section(u' ', 1);
    ASSERT_EQ(code.size(), 6);
    ASSERT_EQ(second.ask(QStringLiteral("ENTER ") + code, QStringLiteral("PAIRED")), QStringLiteral("PAIRED ") + firstId);

    ASSERT_EQ(second.ask(QStringLiteral("SEND %1 hello from the second").arg(firstId), QStringLiteral("SENT")),
              QStringLiteral("SENT ok"));
    QString seen;
    ASSERT_TRUE(waitUntil([&] {
        seen = first.ask(QStringLiteral("MESSAGES ") + secondId, QStringLiteral("MESSAGES"));
        return seen.contains(QLatin1String("hello from the second"));
    })) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith(QStringLiteral("MESSAGES 1 "))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("\"senderId\":\"%1\"").arg(secondId))) << seen.toStdString();

    ASSERT_EQ(first.ask(QStringLiteral("SEND %1 and back from the first").arg(secondId), QStringLiteral("SENT")),
              QStringLiteral("SENT ok"));
    ASSERT_TRUE(waitUntil([&] {
        seen = second.ask(QStringLiteral("MESSAGES ") + firstId, QStringLiteral("MESSAGES"));
        return seen.contains(QLatin1String("and back from the first"));
    })) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith(QStringLiteral("MESSAGES 1 "))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("\"senderId\":\"%1\"").arg(firstId))) << seen.toStdString();
}
