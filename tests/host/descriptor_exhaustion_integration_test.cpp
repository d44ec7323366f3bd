// The real program under `ulimit -n 256`, flooded with idle TCP connections from one address and
// then from many: the socket caps keep descriptors free, so the network check never fails into a
// "lost network", no restart happens, new browsers are still served, and the program ends cleanly
// when asked. Under the sanitizer build this is also the check that such a flood leaves no fault.

#include "tests/support/app_run.h"
#include "tests/support/raw_websocket_client.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavlimo {
namespace {

using test::waitUntil;

class DescriptorExhaustion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = test::whyTheServerCannotStartHere())
            GTEST_SKIP() << *reason;
        ASSERT_TRUE(home_.isValid());
        app_ = std::make_unique<test::AppRun>(home_.path(), true, test::AppRun::Keychain::AsItIs,
                                              test::AppRun::Launcher::Program, 256);
        const auto port = app_->listeningPort();
        ASSERT_TRUE(port.has_value()) << app_->output().toStdString();
        port_ = *port;
    }

    // From `addresses` loopback addresses, `total` connections that never send a byte.
    void flood(int total, int addresses)
    {
        for (int i = 0; i < total; ++i) {
            idle_.push_back(std::make_unique<QTcpSocket>());
            idle_.back()->bind(QHostAddress(QStringLiteral("127.0.4.%1").arg(1 + i % addresses)));
            idle_.back()->connectToHost(QHostAddress::LocalHost, quint16(port_));
        }
        waitUntil([&] {
            for (const auto& socket : idle_)
                if (socket->state() == QAbstractSocket::ConnectingState)
                    return false;
            return true;
        }, 10000);
    }

    // A browser from an address of its own gets the page and is asked for its code within 2 s.
    void aBrowserIsServed(int n)
    {
        const QHostAddress from(QStringLiteral("127.0.5.%1").arg(n));
        QTcpSocket page;
        page.bind(from);
        page.connectToHost(QHostAddress::LocalHost, quint16(port_));
        ASSERT_TRUE(waitUntil([&] { return page.state() == QAbstractSocket::ConnectedState; }, 2000));
        page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        ASSERT_TRUE(waitUntil([&] { answer += page.readAll(); return answer.contains("\r\n\r\n"); }, 2000));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(40).toStdString();

        test::RawWebSocketClient browser(from);
        QElapsedTimer elapsed;
        elapsed.start();
        const Json info { { "id", json::toStd(QStringLiteral("web_fresh_%1").arg(n)) }, { "name", "Firefox" } };
        ASSERT_TRUE(browser.open(port_, "/ws?deviceInfo=" + QUrl::toPercentEncoding(json::dump(info))))
            << "upgrade answered " << browser.upgradeStatus;
        EXPECT_TRUE(browser.waitForType(QStringLiteral("verification_required"), 1, 2000));
        EXPECT_LT(elapsed.elapsed(), 2000);
    }

    QTemporaryDir home_;
    std::unique_ptr<test::AppRun> app_;
    int port_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> idle_;
};

// From one address the flood gets that address's share of sockets and the rest are answered
// 503: others are served meanwhile. From many, the sockets of all together stay under the cap
// below the descriptor limit: the newest are turned away until the idle ones go, but nothing
// runs out of descriptors, so the network check keeps working and the server is never restarted.
TEST_F(DescriptorExhaustion, FloodsOfIdleConnectionsNeitherRestartNorStopTheServer)
{
    flood(290, 1);
    std::printf("[ fds    ] 290 idle connections from one address: the program holds %d of 256 descriptors\n",
                app_->openDescriptors().value_or(-1));
    aBrowserIsServed(1);
    idle_.clear();

    flood(290, 29);
    std::printf("[ fds    ] 290 idle connections from 29 addresses: the program holds %d of 256 descriptors\n",
                app_->openDescriptors().value_or(-1));
    // Past two of the connectivity monitor's polls with every socket still held.
    EXPECT_FALSE(app_->waitFor(QStringLiteral("Performing full server restart"), 7000));
    idle_.clear();
    aBrowserIsServed(2);

    EXPECT_FALSE(app_->output().contains(QStringLiteral("Network connectivity changed: [none]")));
    EXPECT_FALSE(app_->output().contains(QStringLiteral("Too many open files")));
    EXPECT_TRUE(app_->openDescriptors().has_value()) << "the program ended: " << app_->output().right(3000).toStdString();
}

} // namespace
} // namespace tavlimo
