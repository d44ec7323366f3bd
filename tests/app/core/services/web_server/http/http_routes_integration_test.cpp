/*
 * Drives the HTTP side of the LAN server over loopback sockets: bundled web client, token-guarded
 * file downloads with ranges, connection handling, malformed requests, timeouts and refused
 * upgrades. Each test starts a fresh ServerRig, puts files under its send root, issues tokens
 * straight from the rig's token service and then compares raw responses. Timeouts run on the rig's
 * clock, which a test moves by hand. Several tests read until the server closes the connection, so
 * their last request must lead to a close.
 */
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/log_capture.h"

#include <QFile>

namespace tavlimo::test {
namespace {

// Reads the expected body from the same Qt resources that hold the web client, so the tests need
// no change when an asset is edited.
QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/assets/web/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

class HttpRoutes : public ::testing::Test {
protected:
    void SetUp() override { rig.start(); }

    // Writes a file under the folder of its transfer and returns the same bytes for comparison.
    // The content repeats a to z, so byte 10 is 'k' and a range cut at a slightly wrong offset
    // shows up as wrong text.
    QByteArray writeFile(const QString& transferId, const QString& name, qint64 size)
    {
        const QString dir = rig.sendRoot + u'/' + transferId;
        // The name may hold a subfolder, as in "sub/clip.mp4", so the parent of the file is
        // created and not just the transfer folder.
        QDir().mkpath(QFileInfo(dir + u'/' + name).absolutePath());
        QByteArray content(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            content[i] = char('a' + i % 26);
        QFile file(dir + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The QFile is destroyed on return, which flushes and closes it before a request can read
        // it.
        return content;
    }

    // The name goes into the URL unescaped, so callers can pass encoded or climbing names as they
    // are.
    QByteArray downloadPath(const QString& transferId, const QString& name, const QString& token)
    {
        return ("/files/" + device + "/" + transferId + "/" + name + "?token=" + token).toUtf8();
    }

    ServerRig rig;
    // Tokens are issued for this id and the download URLs name it too; a URL with another id is
    // refused.
    const QString device = QStringLiteral("web_browser_1");
};

TEST_F(HttpRoutes, StaticRouteServesTheClientAndRefusesPathsOutsideIt)
{
    const auto index = get(rig.port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, resource(QStringLiteral("index.html")));
    EXPECT_EQ(index.header("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(index.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(index.header("x-xss-protection"), "1; mode=block");

    const auto script = get(rig.port(), "/js/connection.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type"), "application/javascript");

    const auto missing = get(rig.port(), "/nope.css");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("content-type"), "application/json");
    // The reported path has lost its leading slash.
    EXPECT_EQ(missing.body, R"({"error":"File not found","path":"nope.css"})");

    // A secret beside the assets folder must stay out of reach.
    QFile secret(rig.tmp.path() + QStringLiteral("/tmp/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    // Closed before the requests so that the text is really on disk; otherwise an empty file could
    // hide a leak.
    secret.close();
    // One path climbs straight from the root, the other first enters an existing folder. Both must
    // get the ordinary 404, so the answer does not tell whether the target exists.
    for (const QByteArray path : { QByteArray("/../secret.txt"), QByteArray("/js/../../secret.txt") }) {
        const auto climbed = get(rig.port(), path);
        EXPECT_EQ(climbed.status, 404) << path.constData();
        EXPECT_NE(climbed.body, "secret");
        EXPECT_TRUE(climbed.body.startsWith(R"({"error":"File not found")"));
    }
}

TEST_F(HttpRoutes, DownloadAnswersWholeFilesAndRanges)
{
    const QByteArray content = writeFile(QStringLiteral("t1"), QStringLiteral("data.zip"), 1000);
    // The token is tied to the transfer, the device and the client address; loopback is the
    // address these requests come from.
    const QString token = rig.tokens->generateToken(QStringLiteral("t1"), device, 1000, QStringLiteral("127.0.0.1"));
    const QByteArray path = downloadPath(QStringLiteral("t1"), QStringLiteral("data.zip"), token);

    const auto whole = get(rig.port(), path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.header("content-length"), "1000");
    EXPECT_EQ(whole.header("content-disposition"), "attachment; filename=\"data.zip\"");

    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        qint64 start;
        qint64 length;
    };
    const Case cases[] = {
        { "bytes=0-", 206, "bytes 0-999/1000", 0, 1000 },
        { "bytes=10-19", 206, "bytes 10-19/1000", 10, 10 },
        { "bytes=999-999", 206, "bytes 999-999/1000", 999, 1 },
        { "bytes=5-9, 20-30", 206, "bytes 5-9/1000", 5, 5 },
        { "bytes=1000-", 416, "bytes */1000", 0, 0 },
        { "bytes=0-1000", 416, "bytes */1000", 0, 0 },
        { "bytes=20-10", 416, "bytes */1000", 0, 0 },
        { "bytes=-100", 416, "bytes */1000", 0, 0 },
        { "items=0-10", 416, "bytes */1000", 0, 0 },
        { "bytes=99999999999999999999-", 416, "bytes */1000", 0, 0 },
        { "bytes=0-99999999999999999999", 416, "bytes */1000", 0, 0 },
    };
    for (const Case& c : cases) {
        // The extra header must bring its own line ending, because it is placed into the request
        // head as it is.
        const auto response = get(rig.port(), path, QByteArray("Range: ") + c.range + "\r\n");
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(response.header("content-range"), c.contentRange) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(response.body, content.mid(c.start, c.length)) << c.range;
            EXPECT_EQ(response.header("accept-ranges"), "bytes");
        } else {
            EXPECT_TRUE(response.body.isEmpty());
        }
    }
    // The token stays valid for any number of downloads.
    EXPECT_EQ(get(rig.port(), path).status, 200);
}

TEST_F(HttpRoutes, DownloadRefusals)
{
    writeFile(QStringLiteral("t1"), QStringLiteral("photo.png"), 10);
    writeFile(QStringLiteral("t1"), QStringLiteral("sub/clip.mp4"), 10);
    writeFile(QStringLiteral("t1"), QStringLiteral("my file.txt"), 10);
    const QString token = rig.tokens->generateToken(QStringLiteral("t1"), device, 10, QStringLiteral("127.0.0.1"));
    // Issued for another address while the request comes from loopback, which leads to
    // IP_MISMATCH.
    const QString foreign = rig.tokens->generateToken(QStringLiteral("t1"), device, 10, QStringLiteral("192.168.1.20"));
    // A token is issued even for this malformed id, so the 400 comes from the shape of the id and
    // not from a missing token.
    const QString badShape
        = rig.tokens->generateToken(QStringLiteral("bad.id"), device, 10, QStringLiteral("127.0.0.1"));
    // Valid for t2 only, so the climbing paths below fail on the path check and not on the token.
    const QString escape = rig.tokens->generateToken(QStringLiteral("t2"), device, 10, QStringLiteral("127.0.0.1"));

    struct Case {
        QByteArray path;
        int status;
        QByteArray body;
    };
    // A wrong device or transfer answers just like an unknown token, so a caller can't learn which
    // part was wrong. The %2F row shows that the name is decoded before the path is checked, and
    // "../t1/photo.png" names a file that does exist, yet a t2 token must not reach it.
    const std::vector<Case> cases = {
        { "/files/" + device.toUtf8() + "/t1?token=" + token.toUtf8(), 400, "Invalid file path" },
        { "/files/" + device.toUtf8() + "/t1/photo.png", 403, "Forbidden: Download token required" },
        { downloadPath("t1", "photo.png", QStringLiteral("00000000-0000-4000-8000-000000000000")), 403,
            R"({"error":"TOKEN_NOT_FOUND","message":"Invalid or expired download token"})" },
        { downloadPath("t1", "photo.png", foreign), 403,
            R"({"error":"IP_MISMATCH","message":"Download token IP address mismatch"})" },
        { ("/files/other_device/t1/photo.png?token=" + token).toUtf8(), 403,
            R"({"error":"TOKEN_NOT_FOUND","message":"Invalid or expired download token"})" },
        { downloadPath("t9", "photo.png", token), 403,
            R"({"error":"TOKEN_NOT_FOUND","message":"Invalid or expired download token"})" },
        { downloadPath("bad.id", "photo.png", badShape), 400, "Invalid file path" },
        { downloadPath("t2", "..%2F..%2Fsecret.txt", escape), 403, "Forbidden" },
        { downloadPath("t2", "../t1/photo.png", escape), 403, "Forbidden" },
        { downloadPath("t1", "gone.bin", token), 404, "File not found or deleted" },
    };
    // Started after the tokens were issued, so it covers what the requests themselves log.
    test::LogCapture logs;
    for (const Case& c : cases) {
        const auto response = get(rig.port(), c.path);
        EXPECT_EQ(response.status, c.status) << c.path.constData();
        EXPECT_EQ(response.body, c.body) << c.path.constData();
    }
    // Tokens give access to files, so neither an accepted nor a refused one may appear in the log.
    EXPECT_FALSE(logs.mentions(token));
    EXPECT_FALSE(logs.mentions(foreign));

    const auto image = get(rig.port(), downloadPath("t1", "photo.png", token));
    // Images and video are shown in the browser, while the text file below is offered as a
    // download.
    EXPECT_EQ(image.header("content-disposition"), "inline; filename=\"photo.png\"");
    EXPECT_EQ(image.header("content-type"), "image/png");
    const auto nested = get(rig.port(), downloadPath("t1", "sub/clip.mp4", token));
    EXPECT_EQ(nested.status, 200);
    // The file name is percent-encoded in the header: the slash becomes %2F here and the space
    // becomes %20 below, which keeps the quoted value intact.
    EXPECT_EQ(nested.header("content-disposition"), "inline; filename=\"sub%2Fclip.mp4\"");
    const auto spaced = get(rig.port(), downloadPath("t1", "my%20file.txt", token));
    EXPECT_EQ(spaced.status, 200);
    EXPECT_EQ(spaced.header("content-disposition"), "attachment; filename=\"my%20file.txt\"");
}

TEST_F(HttpRoutes, OneRequestAtATimeInOrderAndConnectionEndsAsAsked)
{
    const QByteArray host = "Host: 127.0.0.1\r\n";
    // Both requests go out in one piece, so the second is already waiting while the first is
    // answered. Its Connection: close is what lets exchange() return.
    const QByteArray pipelined = "GET /main.js HTTP/1.1\r\n" + host + "\r\nGET /js/connection.js HTTP/1.1\r\n" + host
        + "Connection: close\r\n\r\n";
    const auto responses = parseResponses(exchange(rig.port(), pipelined));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].body, resource(QStringLiteral("main.js")));
    EXPECT_EQ(responses[1].body, resource(QStringLiteral("js/connection.js")));
    EXPECT_EQ(responses[0].header("connection"), "keep-alive");
    EXPECT_EQ(responses[1].header("connection"), "close");

    // HTTP/1.0 closes after one answer (exchange returns only when the server closes).
    const auto old = parseResponses(exchange(rig.port(), "GET / HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].status, 200);

    // The extra true is passed because a HEAD answer announces a Content-Length with no body
    // behind it.
    const auto head
        = parseResponses(exchange(rig.port(), "HEAD / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"), true);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].status, 200);
    EXPECT_GT(head[0].header("content-length").toInt(), 0);
    EXPECT_TRUE(head[0].body.isEmpty());
}

TEST_F(HttpRoutes, MalformedRequestsAreRefused)
{
    struct Case {
        QByteArray request;
        int status;
    };
    // The 413 row sends no body at all, so the refusal rests on the announced length alone. The
    // 20000-byte header gives 431 before its missing Host can matter.
    const std::vector<Case> cases = {
        { "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405 },
        { "GET / HTTP/1.1\nHost: a\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501 },
        { "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400 },
        { "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505 },
        { "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'x') + "\r\n\r\n", 431 },
        { "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n", 413 },
    };
    for (const Case& c : cases) {
        const auto responses = parseResponses(exchange(rig.port(), c.request));
        // Exactly one answer is expected: in the POST row the three body bytes must not be taken
        // for another request.
        ASSERT_EQ(responses.size(), 1u) << c.request.left(60).constData();
        EXPECT_EQ(responses[0].status, c.status) << c.request.left(60).constData();
        // After a bad head the server can't know where the next request would begin, so the
        // connection has to end.
        EXPECT_EQ(responses[0].header("connection"), "close");
    }
}

// Two clients meet the same 10-second limit: one has sent half a head and is told 408, the other
// has sent nothing and is closed without a byte.
TEST_F(HttpRoutes, SlowHeadsTimeOutAndIdleConnectionsClose)
{
    QTcpSocket partial;
    partial.connectToHost(QHostAddress::LocalHost, quint16(rig.port()));
    ASSERT_TRUE(waitFor([&] { return partial.state() == QAbstractSocket::ConnectedState; }));
    partial.write("GET / HTTP/1.1\r\nHost: a\r\n");
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, quint16(rig.port()));
    ASSERT_TRUE(waitFor([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
    // Lets the server accept both sockets and read the partial head before the clock moves, so
    // that their time counts from zero.
    drainEvents();

    // 9999 ms is one short of the limit and the next single millisecond reaches it, which pins the
    // limit at exactly 10000 ms.
    rig.clock.advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(partial.state(), QAbstractSocket::ConnectedState);
    rig.clock.advance(std::chrono::milliseconds(1));
    QByteArray answer;
    ASSERT_TRUE(waitFor([&] {
        answer += partial.readAll();
        return partial.state() == QAbstractSocket::UnconnectedState;
    }));
    // Picks up bytes that came in together with the close, after the last read inside the wait.
    answer += partial.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.constData();
    ASSERT_TRUE(waitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(idle.readAll().isEmpty());
}

TEST_F(HttpRoutes, ForeignOriginUpgradeIsRefusedBeforeAnythingIsUpgraded)
{
    // Apart from the Origin, which does not match the Host, this is a complete upgrade request, so
    // the 403 can only come from the origin check.
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(rig.port())
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n";
    const auto refused = parseResponses(exchange(rig.port(), upgrade));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, 403);
    EXPECT_EQ(refused[0].body, "Forbidden");

    // The same upgrade smuggled behind a plain request on a kept-alive connection.
    const auto smuggled = parseResponses(exchange(rig.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + upgrade));
    // The plain request is answered as usual, and the upgrade behind it gets the same origin check
    // as one that opens a connection.
    ASSERT_EQ(smuggled.size(), 2u);
    EXPECT_EQ(smuggled[0].status, 200);
    EXPECT_EQ(smuggled[1].status, 403);
    // Neither attempt may leave an entry among the connections, which shows that the refusal came
    // before any WebSocket was set up.
    EXPECT_TRUE(rig.connections().allConnections().isEmpty());
}

} // namespace
} // namespace tavlimo::test
