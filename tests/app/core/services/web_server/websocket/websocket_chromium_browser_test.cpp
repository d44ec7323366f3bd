// Our WebSocket layer as the server of Debian's Chromium (the browser client's engine): echoes
// of every length form, a ping answered, closing handshakes begun by either end with their
// codes and reasons, and an oversized message refused with 1009 as the page sees it.

#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "tests/support/browser_driver.h"
#include "tests/support/wait_until.h"
#include "tests/support/websocket_test_server.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

TEST(WebSocketChromium, EchoesPingsClosesAndRefusesAsTheBrowserExpects)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();

    test::WebSocketTestServer server(8 * 1024 * 1024);
    server.echo = true;
    QByteArray pong;
    QObject::connect(&server, &test::WebSocketTestServer::newConnection, [&](WebSocketConnection* connection) {
        QObject::connect(connection, &WebSocketConnection::pong,
            [&](quint64, const QByteArray& payload) { pong = payload; });
        QObject::connect(connection, &WebSocketConnection::textMessageReceived, [connection](const QByteArray& m) {
            if (m == "ping me")
                connection->ping("srv");
            else if (m == "close please")
                connection->close(WebSocketCloseCode(4001), QStringLiteral("server done"));
        });
    });

    test::BrowserDriver driver(QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/web/drive_websocket_layer.mjs"),
        { server.url(QStringLiteral("/ws")).toString() });
    EXPECT_EQ(driver.nextLine(), QStringLiteral("RESULT OK")) << driver.diagnostics().toStdString();
    EXPECT_EQ(pong, QByteArray("srv"));
    ASSERT_GE(server.accepted.size(), 3u);
    EXPECT_TRUE(waitUntil([&] { return server.accepted[1]->state() == WebSocketConnection::State::Closed; }, 5000));
    EXPECT_EQ(int(server.accepted[1]->closeCode()), 4000);
    EXPECT_EQ(server.accepted[1]->closeReason(), QStringLiteral("done"));
    EXPECT_EQ(int(server.accepted[2]->closeCode()), 1009);
}
