/*
 * Puts a device into a child process and steers it by lines of text. In the child, an event loop
 * reads commands from standard input, runs them against a MessagingNode and prints the answers;
 * frames from the dialled device arrive in the same loop and drive the admission steps. In the
 * parent, output lines gather in a backlog from which a test takes the next one with a given
 * prefix. The commands have an order: DIAL creates the socket and its answer brings the
 * verification id, and ENTER needs both. pairDevices runs that whole sequence for two processes.
 */
#include "tests/support/device_process.h"

#include "app/core/models/message_model.h"
#include "app/core/platform/heap_policy.h"
#include "app/core/utils/iso_time.h"
#include "app/core/services/web_server/websocket/connection_limits.h"
#include "tests/support/loopback_websockets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace tavlimo::test {

DeviceProcessPeer::DeviceProcessPeer(const QString& home) : node(findFreePortBlock(10), Clock::system(), {}, home)
{
    // A device process stands for the program, whose main sets the same heap policy.
    keepLargeBuffersInHeap();
    // A variable that is set but empty counts as unset here, so the printer stays off.
    if (!qEnvironmentVariableIsEmpty("TAVLIMO_PEER_LOGS"))
        RootLogPrinter::install();
}

DeviceProcessPeer::~DeviceProcessPeer() = default;

void DeviceProcessPeer::say(const QString& line)
{
    // std::endl flushes. Standard output on a pipe is buffered in blocks, so without the flush the
    // parent would wait for a line still held in this process.
    std::cout << line.toStdString() << std::endl;
}

void DeviceProcessPeer::run(Command extra)
{
    if (!node.start()) {
        // expect accepts FAIL for whatever prefix it waits for, so the parent gets this line in
        // place of READY and needn't wait for its timeout.
        say(QStringLiteral("FAIL server did not start"));
        return;
    }
    say(QStringLiteral("READY %1 %2").arg(node.port()).arg(node.deviceId()));
    // The event loop of a program: it sleeps only until a socket, a timer or the next command
    // needs it, so every hop between the two devices takes what the program's would.
    QEventLoop loop;
    // A limit of ten minutes (600000 ms), so the child ends by itself even if neither QUIT nor the
    // end of the input comes.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QString buffer;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero is the end of the input, which comes when the parent closes its end or dies; a
        // negative count is an error. Both end the loop, so the child doesn't linger without its
        // parent.
        if (n <= 0) {
            loop.quit();
            return;
        }
        buffer += QString::fromUtf8(chunk, int(n));
        int end;
        // One read may bring several commands or only part of one: "CODE\nSEN" runs CODE and
        // leaves "SEN" in the buffer until the rest arrives.
        while ((end = buffer.indexOf(u'\n')) >= 0) {
            const QString line = buffer.left(end).trimmed();
            buffer.remove(0, end + 1);
            // The verb is the first word and the rest keeps its spaces: "SEND b hello there" gives
            // "SEND" and "b hello there". After QUIT, lines still in the buffer are not run.
            if (!command(line.section(u' ', 0, 0), line.section(u' ', 1), extra)) {
                loop.quit();
                return;
            }
        }
    });
    loop.exec();
}

// Returns false for QUIT alone. An unknown verb is reported with FAIL but returns true, so the
// process goes on serving.
bool DeviceProcessPeer::command(const QString& verb, const QString& rest, const Command& extra)
{
    if (verb == QLatin1String("CODE")) {
        say(QStringLiteral("CODE ") + node.shownCode());
    } else if (verb == QLatin1String("DIAL")) {
        // This only starts the connection. The answer, NEED_CODE, is printed by onFrame once the
        // other device asks for the code.
        dial(rest.toInt());
    } else if (verb == QLatin1String("ENTER")) {
        // Needs an earlier DIAL that reached NEED_CODE: the socket comes from dial and the id from
        // the verification_required frame.
        Json frame{{"type", "verification_code"}, {"code", json::toStd(rest)}, {"verificationId", json::toStd(verificationId_)}};
        socket_->sendTextMessage(json::dumpUtf8(frame));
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
        // The JSON is filled in last: arg replaces the lowest marker left in the string, so a
        // message text that contains "%1" must not be there while a marker is still to be filled.
        say(QStringLiteral("MESSAGES %1 %2").arg(fromPeer).arg(json::dump(list)));
    } else if (verb == QLatin1String("QUIT")) {
        return false;
    } else if (!extra || !extra(verb, rest)) {
        // The extra handler is asked after the built-in verbs, so it can't replace one of them. An
        // empty handler converts to false, which makes the verb unknown.
        say(QStringLiteral("FAIL unknown command ") + verb);
    }
    return true;
}

void DeviceProcessPeer::dial(int port)
{
    // Chunks of files arrive on this socket too.
    socket_ = std::make_unique<WebSocketConnection>(ConnectionLimits {}.admittedIncomingMessage);
    const Json info{{"id", json::toStd(node.deviceId())}, {"name", "Second device"}, {"deviceType", "Linux"},
                    {"isWebDevice", false}};
    // Connected before open, so the first frame can't be missed. The lambda holds this, which is
    // sound because this object owns the socket that emits the signal.
    QObject::connect(socket_.get(), &WebSocketConnection::textMessageReceived,
                     [this](const QByteArray& text) { onFrame(text); });
    socket_->open(deviceSocketUrl(port, info));
}

// Admission as the dialling side sees it; once the other device lets us in, the socket becomes
// an ordinary authorised connection of our own server.
void DeviceProcessPeer::onFrame(const QByteArray& text)
{
    // From here on the server's own routing handles the frames, and the admission steps below no
    // longer see them.
    if (adopted_) {
        node.lan->accountPeers().routePeerMessage(socket_.get(), WebSocketFrame{false, text});
        return;
    }
    const auto frame = json::parse(text);
    if (!frame || !frame->is_object())
        return;
    const QString type = json::stringField(*frame, "type").value_or(QString());
    // The dialled device speaks first. Its id and key are kept for the adoption below, and the
    // answer is our handshake followed by our device_info.
    if (type == QLatin1String("handshake")) {
        peerId_ = json::stringField(*frame, "senderId").value_or(QString());
        peerKey_ = json::stringField(*frame, "publicKey").value_or(QString());
        Json handshake{{"type", "handshake"},
                       {"senderId", json::toStd(node.deviceId())},
                       {"publicKey", json::toStd(node.keys->getPublicKeyPem().value_or(QString()))},
                       {"signingPublicKey", json::toStd(node.keys->getSigningPublicKey().value_or(QString()))},
                       {"timestamp", json::toStd(iso_time::formatUtc(QDateTime::currentDateTimeUtc()))}};
        socket_->sendTextMessage(json::dumpUtf8(handshake));
        Json deviceInfo{{"type", "device_info"}, {"id", json::toStd(node.deviceId())}, {"name", "Second device"},
                        {"deviceType", "Linux"}, {"isWebDevice", false}, {"senderId", json::toStd(node.deviceId())}};
        socket_->sendTextMessage(json::dumpUtf8(deviceInfo));
    } else if (type == QLatin1String("key_exchange")) {
        // The signing key comes in a frame of its own and is kept until device_info, when the peer
        // is attached with all its keys.
        peerSigningKey_ = json::stringField(*frame, "signingPublicKey").value_or(QString());
    } else if (type == QLatin1String("verification_required")) {
        verificationId_ = json::stringField(*frame, "verificationId").value_or(QString());
        say(QStringLiteral("NEED_CODE"));
    } else if (type == QLatin1String("verification_response")) {
        // Only a refusal is reported here, and a missing success field counts as one. Success
        // shows when the peer's device_info arrives.
        if (!json::boolField(*frame, "success").value_or(false))
            say(QStringLiteral("REFUSED ") + json::stringField(*frame, "message").value_or(QString()));
    } else if (type == QLatin1String("device_info")) {
        adopted_ = true;
        // As the account peer link does: a socket that drops leaves the server.
        QObject::connect(socket_.get(), &WebSocketConnection::disconnected, socket_.get(),
                         [this] { node.lan->accountPeers().detachAccountPeer(socket_.get()); });
        // The type is given as macOS whatever the peer says of itself. The name falls back to the
        // peer's id when the frame has none.
        node.lan->accountPeers().attachAccountPeer(socket_.get(), peerId_, QStringLiteral("macOS"), true,
                                                   QStringLiteral("127.0.0.1"),
                                                   json::stringField(*frame, "name").value_or(peerId_), peerKey_,
                                                   peerSigningKey_);
        // Printed after the attachment, so a SEND that a test issues on seeing PAIRED finds the
        // peer already in the server.
        say(QStringLiteral("PAIRED ") + peerId_);
    }
}

namespace {

// Works on its own copy of the map, so the caller's stays as it was. An entry already there under
// the role variable's name is overwritten with "1".
QMap<QString, QString> withRole(QMap<QString, QString> environment, const QString& roleVariable)
{
    environment.insert(roleVariable, QStringLiteral("1"));
    return environment;
}

} // namespace

DeviceProcess::DeviceProcess(const QString& testName, const QString& roleVariable,
                             const QMap<QString, QString>& environment)
    : DeviceProcess(QStringList{QStringLiteral("--gtest_filter=") + testName}, withRole(environment, roleVariable))
{
}

DeviceProcess::DeviceProcess(const QStringList& arguments, const QMap<QString, QString>& environment)
{
    process_.setProgram(QCoreApplication::applicationFilePath());
    process_.setArguments(arguments);
    // The child starts from the parent's whole environment, and the given entries are added to it
    // or replace those of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    // The child's standard error goes straight to the test's own, so logs never mix with the
    // answers read from standard output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Every line is taken in as soon as it comes, whichever device a test waits for: a device
    // whose output pipe fills up stops, and the other one with it.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { collect(); });
    process_.start();
}

void DeviceProcess::collect()
{
    // Only whole lines are taken; an unfinished one stays in the process's read buffer until its
    // newline comes.
    while (process_.canReadLine())
        backlog_.append(QString::fromUtf8(process_.readLine()).trimmed());
}

// Asks the process to quit, gives it ten seconds and then kills it. After kill() there is nobody
// to ask, so nothing is done.
DeviceProcess::~DeviceProcess()
{
    if (stopped_)
        return;
    send(QStringLiteral("QUIT"));
    if (!process_.waitForFinished(10000))
        process_.kill();
    process_.waitForFinished(5000);
}

void DeviceProcess::send(const QString& line)
{
    process_.write((line + u'\n').toUtf8());
}

QString DeviceProcess::expect(const QString& prefix, int timeoutMs)
{
    // FAIL matches any prefix, so an error of the child reaches the test at once.
    const auto matches = [&](const QString& line) {
        return line.startsWith(prefix) || line.startsWith(QLatin1String("FAIL"));
    };
    QDeadlineTimer deadline(timeoutMs);
    // The position survives the waits, so lines already passed over are not compared again. With
    // "CODE 1" and "PAIRED x" in the backlog, waiting for PAIRED takes the second and leaves the
    // first.
    for (qsizetype seen = 0;;) {
        collect();
        for (; seen < backlog_.size(); ++seen) {
            if (matches(backlog_[seen]))
                return backlog_.takeAt(seen);
        }
        // Checked after the backlog, so a line that came just as the time ran out is still
        // returned, and a timeout of zero still looks once.
        if (deadline.hasExpired())
            break;
        // Until the process says more (or ends, or the time is up), serving everything else
        // meanwhile: a line is taken the moment it comes.
        QEventLoop wait;
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &wait, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::finished, &wait, &QEventLoop::quit);
        // At least 1 ms, since the remaining time may have dropped to zero after the check above.
        QTimer::singleShot(std::max<qint64>(1, deadline.remainingTime()), &wait, &QEventLoop::quit);
        wait.exec();
    }
    return QStringLiteral("FAIL timed out waiting for ") + prefix;
}

// A line with this prefix still in the backlog from earlier is returned before the new answer, so
// take such lines first.
QString DeviceProcess::ask(const QString& line, const QString& prefix, int timeoutMs)
{
    send(line);
    return expect(prefix, timeoutMs);
}

void DeviceProcess::kill()
{
    ::kill(pid_t(process_.processId()), SIGKILL);
    process_.waitForFinished(10000);
    // Keeps the destructor from sending QUIT to a process that is gone.
    stopped_ = true;
}

std::optional<PairedDevices> pairDevices(DeviceProcess& first, DeviceProcess& second, QString* error)
{
    const QStringList a = first.expect(QStringLiteral("READY")).split(u' ');
    const QStringList b = second.expect(QStringLiteral("READY")).split(u' ');
    // "READY 5000 abc" splits into three parts: the word, the port and the id. The FAIL lines for
    // a server that didn't start or for a timeout have more, so they end up here as the error.
    if (a.size() != 3 || b.size() != 3) {
        *error = a.join(u' ') + QStringLiteral(" / ") + b.join(u' ');
        return std::nullopt;
    }
    const QString asked = second.ask(QStringLiteral("DIAL ") + a[1], QStringLiteral("NEED_CODE"));
    if (asked != QLatin1String("NEED_CODE")) {
        *error = asked;
        return std::nullopt;
    }
    const QString code = first.ask(QStringLiteral("CODE"), QStringLiteral("CODE")).section(u' ', 1);
    const QString paired = second.ask(QStringLiteral("ENTER ") + code, QStringLiteral("PAIRED"));
    // The id must be the first device's own, so being let in by some other device doesn't count as
    // paired.
    if (paired != QStringLiteral("PAIRED ") + a[2]) {
        *error = paired;
        return std::nullopt;
    }
    return PairedDevices{a[2], b[2], a[1].toInt()};
}

} // namespace tavlimo::test
