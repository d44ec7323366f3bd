#pragma once

// Devices in processes of their own: the test program runs itself again as each device
// (a test that is skipped unless its role variable is set) and steers it by lines on its
// standard input and output. Each device is a MessagingNode with the library's real services.

#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "tests/support/messaging_node.h"

#include <QMap>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>


namespace tavlimo::test {

// The device side, inside the child process. It answers:
//   CODE                 → "CODE <code shown now>"
//   DIAL <port>          → dials that device; "NEED_CODE" once it asks for one
//   ENTER <code>         → "PAIRED <peer id>" once let in (the socket then counts as a
//                           connection of this device's own server), or "REFUSED <text>"
//   SEND <peer> <text>   → "SENT ok|failed"
//   MESSAGES <peer>      → "MESSAGES <texts from the peer> <json list of senderId/content>"
//   QUIT
// and hands every other line to the extra command handler.
class DeviceProcessPeer {
    // Declared before the node so that it outlives the node's server, which adopted it.
    std::unique_ptr<WebSocketConnection> socket_;

public:
    // False when the verb is not one the handler knows.
    using Command = std::function<bool(const QString& verb, const QString& rest)>;

    // The node keeps its files in `home` (a fresh folder when empty); with TAVLIMO_PEER_LOGS set
    // its log records go to standard error.
    explicit DeviceProcessPeer(const QString& home = {});
    ~DeviceProcessPeer();

    // Starts the node, prints "READY <port> <device id>" and serves commands until QUIT or the
    // end of the input.
    void run(Command extra = {});
    static void say(const QString& line);

    MessagingNode node;

private:
    bool command(const QString& verb, const QString& rest, const Command& extra);
    void dial(int port);
    void onFrame(const QByteArray& text);

    QString verificationId_, peerId_, peerKey_, peerSigningKey_;
    bool adopted_ = false;
};

// The test side: one device process.
class DeviceProcess {
public:
    // Runs the test program with only `testName` selected and `roleVariable` set to "1", plus
    // `environment`.
    DeviceProcess(const QString& testName, const QString& roleVariable, const QMap<QString, QString>& environment = {});
    // Runs this program again with `arguments` and `environment`.
    DeviceProcess(const QStringList& arguments, const QMap<QString, QString>& environment);
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    void send(const QString& line);
    // The next line starting with `prefix` (or "FAIL"); other lines stay for later expects.
    QString expect(const QString& prefix, int timeoutMs = 30000);
    QString ask(const QString& line, const QString& prefix, int timeoutMs = 30000);
    qint64 pid() const { return process_.processId(); }
    // SIGKILL, and waits for the process to be gone.
    void kill();

private:
    void collect();

    QProcess process_;
    QStringList backlog_;
    bool stopped_ = false;
};

struct PairedDevices {
    QString firstId;
    QString secondId;
    int firstPort = 0;
};

// Both started; `second` dials `first` and enters the code `first` shows. nullopt (with the
// reason in `error`) when that fails.
std::optional<PairedDevices> pairDevices(DeviceProcess& first, DeviceProcess& second, QString* error);

} // namespace tavlimo::test
