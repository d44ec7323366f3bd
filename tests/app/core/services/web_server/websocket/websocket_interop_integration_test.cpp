// Our WebSocket layer against two other implementations, each as client and as server, over
// 127.0.0.1: python3-websockets (Debian's package) and the npm "ws" package. Messages of every
// length form, fragments, pings and closing handshakes go both ways; the other libraries' clients
// see our refusals of bad UTF-8 (1007) and of oversized messages (1009) as the close codes.

#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "tests/support/wait_until.h"
#include "tests/support/websocket_test_server.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

using namespace tavlimo;
using test::waitUntil;

namespace {

// The folder is compiled in from the source tree, so the peer scripts are found whatever directory
// the test binary runs in.
const QString kPeers = QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/app/core/services/web_server/websocket/peers/");
// 8,388,608 bytes, given to our server and our client alike. The longest text sent below is
// 5,242,883 bytes and must stay under it, or its echo could not come back.
constexpr qint64 kLimit = 8 * 1024 * 1024;

struct Library {
    const char* name;
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QString missing; // why it cannot run here, empty when it can
};

// Each test calls this anew, so the probes run once per test. QProcess::execute blocks until
// python3 ends and returns a non-zero value both when the import fails and when the program cannot
// start, so either case fills `missing`. For npm only the module folder is looked for.
std::vector<Library> libraries()
{
    const QString web = QStringLiteral(TAVLIMO_SOURCE_DIR "/web");
    return {
        { "python3-websockets", QStringLiteral("/usr/bin/python3"), { kPeers + QStringLiteral("websockets_peer.py") },
            QString(),
            QProcess::execute(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import websockets") })
                    == 0
                ? QString()
                : QStringLiteral("python3-websockets is not installed (scripts/install-deps installs it)") },
        { "npm ws", QStringLiteral("node"), { kPeers + QStringLiteral("ws_peer.mjs") }, web,
            QFileInfo::exists(web + QStringLiteral("/node_modules/ws"))
                ? QString()
                : QStringLiteral("web/node_modules/ws is missing (scripts/install-deps installs it)") },
    };
}

// The peer program, its stdout read line by line.
class Peer {
public:
    // The library's own arguments, the script path, come first and the role ("client" or "server")
    // follows. The signal is connected before start(), so no early line is lost.
    Peer(const Library& library, const QStringList& arguments)
    {
        process_.setProgram(library.program);
        process_.setArguments(library.arguments + arguments);
        if (!library.workingDirectory.isEmpty())
            process_.setWorkingDirectory(library.workingDirectory);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            // One signal can bring several lines or only part of one. The loop takes the complete
            // lines, and an unfinished one stays in the process's buffer until its newline
            // arrives.
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start();
    }
    // Waiting here matters because members are destroyed in reverse order: lines_ goes before
    // process_, so output that arrives while the process is ending must land while the list still
    // exists.
    ~Peer()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    // The first line that starts with `prefix`, waiting up to `timeoutMs`.
    QString line(const QString& prefix, int timeoutMs = 30000)
    {
        QString found;
        waitUntil(
            [&] {
                // Lines are kept, not consumed, and each poll scans from the first one. A line
                // printed before the call is therefore found, and asking twice for one prefix
                // gives the same line. On a timeout `found` stays empty, which callers compare or
                // assert on.
                for (const QString& l : lines_)
                    if (l.startsWith(prefix))
                        return !(found = l).isEmpty();
                return false;
            },
            timeoutMs);
        return found;
    }
    // Reading standard error drains it, so a second call returns only what came since.
    QString diagnostics() { return lines_.join(u'\n') + u'\n' + QString::fromUtf8(process_.readAllStandardError()); }

private:
    QProcess process_;
    QStringList lines_;
};

} // namespace

TEST(WebSocketInterop, OurServerTakesTheClientsOfOtherLibraries)
{
    for (const Library& library : libraries()) {
        // A library that is not installed fails the test instead of skipping it, and the loop
        // still goes on to the other library.
        if (!library.missing.isEmpty()) {
            ADD_FAILURE() << library.missing.toStdString();
            continue;
        }
        // Declared before the peer, so the peer process is stopped before the server it talks to
        // is destroyed.
        test::WebSocketTestServer server(kLimit);
        server.echo = true;
        Peer peer(library, { QStringLiteral("client"), server.url(QStringLiteral("/ws")).toString() });
        EXPECT_EQ(peer.line(QStringLiteral("REFUSED 1007")), QStringLiteral("REFUSED 1007")) << library.name;
        EXPECT_EQ(peer.line(QStringLiteral("REFUSED 1009")), QStringLiteral("REFUSED 1009")) << library.name;
        // The prefix finds the line and the equality then refuses any text after it. A timeout
        // shows up as an empty string against "OK".
        EXPECT_EQ(peer.line(QStringLiteral("OK"), 5000), QStringLiteral("OK")) << library.name << "\n"
                                                                         << peer.diagnostics().toStdString();
        // Stops the test before the indexing below can run past the end. Connections are expected
        // in the order the client makes them: an ordinary one it closes with 4000 "done", then the
        // one with bad UTF-8, then the oversized one.
        ASSERT_GE(server.accepted.size(), 3u) << library.name;
        EXPECT_EQ(int(server.accepted[0]->closeCode()), 4000) << library.name;
        EXPECT_EQ(server.accepted[0]->closeReason(), QStringLiteral("done")) << library.name;
        EXPECT_EQ(int(server.accepted[1]->closeCode()), 1007) << library.name;
        EXPECT_EQ(int(server.accepted[2]->closeCode()), 1009) << library.name;
    }
}

TEST(WebSocketInterop, OurClientTalksToTheServersOfOtherLibraries)
{
    for (const Library& library : libraries()) {
        if (!library.missing.isEmpty()) {
            ADD_FAILURE() << library.missing.toStdString();
            continue;
        }
        Peer peer(library, { QStringLiteral("server") });
        // "PORT " is five characters, so "PORT 40123" becomes "40123". If the line never comes,
        // mid() of an empty string is empty and the assertion below stops the test.
        const QString port = peer.line(QStringLiteral("PORT ")).mid(5);
        ASSERT_FALSE(port.isEmpty()) << library.name << peer.diagnostics().toStdString();

        WebSocketConnection client(kLimit);
        // Text and binary messages go into the same list, so the order across both kinds is
        // checked too; `binary` only records that the binary signal fired.
        std::vector<QByteArray> received;
        bool binary = false;
        QObject::connect(&client, &WebSocketConnection::textMessageReceived,
            [&](const QByteArray& m) { received.push_back(m); });
        QObject::connect(&client, &WebSocketConnection::binaryMessageReceived, [&](const QByteArray& m) {
            received.push_back(m);
            binary = true;
        });
        bool ended = false;
        QObject::connect(&client, &WebSocketConnection::disconnected, [&] { ended = true; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/any/path?q=1").arg(port)));
        ASSERT_TRUE(waitUntil([&] { return client.isValid(); }, 10000)) << library.name;

        // 5,242,883 bytes, no round block size. The letters repeat every 26 bytes, so a lost or
        // shifted piece changes the content, and being ASCII they are valid UTF-8 for a text
        // message.
        QByteArray big(5 * 1024 * 1024 + 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char('A' + i % 26);
        // Lengths 0 and 125 fit the 7-bit length field, 126 is the first that needs the 16-bit
        // form and 65536 the first that needs the 64-bit one. The greeting carries two-, three-
        // and four-byte UTF-8 characters.
        const std::vector<QByteArray> texts = { QByteArray(), QByteArray(125, 'a'), QByteArray(126, 'b'),
            QByteArray(65536, 'd'), QStringLiteral("grüße ✓ 你好 🙂").toUtf8(), big };
        for (const QByteArray& text : texts)
            client.sendTextMessage(text);
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end: three raw bytes and seven characters make 10. 0xff cannot occur in UTF-8, so
        // this content only fits a binary message.
        const QByteArray bytes("\x00\xff\x80 binary", 10);
        client.sendBinaryMessage(bytes);
        // Six texts and one binary message make seven echoes. They are all sent before the first
        // wait, so replies must also keep their order.
        ASSERT_TRUE(waitUntil([&] { return received.size() == texts.size() + 1; }, 20000)) << library.name;
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(received[i], texts[i]) << library.name << " message " << i;
        EXPECT_EQ(received.back(), bytes) << library.name;
        EXPECT_TRUE(binary) << library.name;

        // From here on the texts are commands to the peer. Its fragmented reply must arrive as one
        // signal with the joined text, hence a count of eight and not one per fragment.
        client.sendTextMessage("fragments please");
        ASSERT_TRUE(waitUntil([&] { return received.size() == texts.size() + 2; }, 5000)) << library.name;
        EXPECT_EQ(received.back(), QStringLiteral("fragmented ✓").toUtf8()) << library.name;

        // The test itself does nothing to answer the ping; the connection has to reply on its own,
        // and the peer prints the payload it got back.
        client.sendTextMessage("ping me");
        EXPECT_EQ(peer.line(QStringLiteral("PONG")), QStringLiteral("PONG srv")) << library.name;

        // Here the server starts the closing handshake. The code and reason are checked on our
        // side first, then in the line the peer prints.
        client.sendTextMessage("close please");
        ASSERT_TRUE(waitUntil([&] { return ended; }, 10000)) << library.name;
        EXPECT_EQ(int(client.closeCode()), 4001) << library.name;
        EXPECT_EQ(client.closeReason(), QStringLiteral("server done")) << library.name;
        EXPECT_EQ(peer.line(QStringLiteral("CLOSED")), QStringLiteral("CLOSED 4001 server done")) << library.name;
    }
}
