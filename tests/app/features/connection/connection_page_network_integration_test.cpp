// The connection page over the program's own server and its own choice of addresses, in a
// network of the test's own: every address the page offers is written as a browser opens it and
// answers a real request (the server listens on IPv4 only, so no IPv6 address is offered). A
// server that starts where there is no address yet is shown waiting for a network, not failed,
// and starts once an address appears.
#include "app/core/utils/network_utility.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/connection/connection_screen_state.h"
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/private_network.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// A GET of "/" at the address and port a browser would take from `link`.
int statusAt(const QUrl& link)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(link.host()), quint16(link.port()));
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return 0;
    socket.write("GET / HTTP/1.1\r\nHost: " + link.authority().toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray received;
    QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    received += socket.readAll();
    const auto responses = test::parseResponses(received);
    return responses.empty() ? 0 : responses.front().status;
}

class ConnectionPageNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (network_.whyUnavailable())
            GTEST_SKIP() << *network_.whyUnavailable();
    }
    void TearDown() override
    {
        page_.unmount();
        if (rig_ && rig_->server)
            rig_->server->dispose();
    }

    // The server bound where the program binds it, finding its address as the program does, and
    // the page given what the program gives it.
    void startProgramServer()
    {
        rig_ = std::make_unique<test::ServerRig>();
        ServerEnvironment environment = rig_->environment();
        environment.bindAddress = ServerEnvironment().bindAddress;
        environment.findBestLocalIp = ServerEnvironment::production().findBestLocalIp;
        rig_->server = std::make_unique<WebServerService>(WebServerService::Collaborators{
            rig_->devices.get(), rig_->tokens.get(), rig_->registry.get(), &rig_->clock, environment, true});
        status_ = std::make_unique<WebServerStatus>(*rig_->server);
        ScreenServices::Parts parts;
        parts.clock = &rig_->clock;
        parts.server = status_.get();
        parts.localAddresses = [] { return NetworkUtility::instance().getValidIpAddresses(); };
        services_ = std::make_unique<ScreenServices>(parts);
        page_.setServices(services_.get());
    }
    QStringList offered() const { return QStringList{page_.connectionAddress()} + page_.otherAddresses(); }

    // First made, last gone: everything below lives in its namespace.
    test::PrivateNetwork network_;
    std::unique_ptr<test::ServerRig> rig_;
    std::unique_ptr<WebServerStatus> status_;
    std::unique_ptr<ScreenServices> services_;
    ConnectionScreenState page_;
};

TEST_F(ConnectionPageNetworkTest, EveryOfferedAddressOpensInABrowserAndAnswers)
{
    // Neither private: the addresses come from the fallback that takes any address.
    ASSERT_TRUE(network_.addInterface(QStringLiteral("tvt0"), {QStringLiteral("192.0.2.7/24"), QStringLiteral("fd00::2/64")}));
    ASSERT_TRUE(network_.addInterface(QStringLiteral("tvt1"), {QStringLiteral("198.51.100.7/24"), QStringLiteral("fd00:1::7/64")}));
    startProgramServer();
    ASSERT_TRUE(test::waitFor([&] { return rig_->server->isRunning(); }));
    page_.mount();
    ASSERT_TRUE(test::waitFor([&] { return !page_.localAddresses().isEmpty(); }));

    const QString port = QString::number(rig_->port());
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("http://192.0.2.7:") + port);
    EXPECT_EQ(page_.otherAddresses(), QStringList{QStringLiteral("http://198.51.100.7:") + port});
    for (const QString& address : offered()) {
        SCOPED_TRACE(address.toStdString());
        const QUrl link(address, QUrl::StrictMode);
        ASSERT_TRUE(link.isValid());
        ASSERT_EQ(link.scheme(), QStringLiteral("http"));
        EXPECT_EQ(statusAt(link), 200);
    }
}

TEST_F(ConnectionPageNetworkTest, WithoutAnAddressThePageSaysItWaitsAndTheServerStartsOnceOneAppears)
{
    ASSERT_TRUE(network_.addInterface(QStringLiteral("tvt0")));
    startProgramServer();
    page_.mount();
    ASSERT_TRUE(test::waitFor([&] { return rig_->server->isWaitingForNetwork(); }));
    test::drainEvents();
    EXPECT_EQ(page_.serverState(), ServerState::waitingForNetwork);
    // A page opened meanwhile asks the server what it does.
    page_.unmount();
    page_.mount();
    EXPECT_EQ(page_.serverState(), ServerState::waitingForNetwork);
    EXPECT_FALSE(page_.failed());
    EXPECT_EQ(page_.statusText(), QStringLiteral("Waiting for a network"));
    EXPECT_EQ(page_.statusColor(), QStringLiteral("orange"));
    EXPECT_EQ(page_.stateIcon(), QStringLiteral("wifi_slash"));
    EXPECT_EQ(page_.stateHint(), QStringLiteral("This device has no network address yet. The server starts by "
                                                "itself as soon as it joins a Wi-Fi or wired network."));

    ASSERT_TRUE(network_.addAddress(QStringLiteral("tvt0"), QStringLiteral("192.0.2.7/24")));
    rig_->clock.advance(HttpServerManager::kAddressPollInterval);
    // The address is looked for with real programs; then the full restart pauses on the clock.
    ASSERT_TRUE(test::waitFor([&] {
        rig_->clock.advance(100ms);
        return page_.running();
    }));
    ASSERT_TRUE(test::waitFor([&] { return !page_.localAddresses().isEmpty(); }));
    const QUrl link(page_.connectionAddress());
    EXPECT_EQ(link.host(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(statusAt(link), 200);
}

} // namespace
} // namespace tavlimo
