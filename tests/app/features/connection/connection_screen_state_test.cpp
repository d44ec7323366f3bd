// The connection page's state: the address it offers (and its fallbacks), the status card per
// server state, the refresh on "running" and every 5 seconds, the copy with its notice and its
// failure, and the restart that waits out the transitional states.
#include "app/features/connection/connection_screen_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// The page's state object runs here without any view, against fake services whose addresses,
// server and clock the tests set. A test prepares the fakes, calls show(), changes a fake or
// publishes a server state, then settles or moves the clock and reads the getters. The page starts
// from what it finds on mounting, so fakes that matter from the start are set before show(). Time
// limits are checked at their edges, one millisecond before and at the limit.
class ConnectionScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_.setServices(fixture_.services());
    }

    // Settling after the mount lets the first listing of addresses arrive, so that the getters can
    // be read at once.
    void show()
    {
        page_.mount();
        fixture_.settle();
    }

    // Declared before page_, so it is destroyed after it: the services the page was given outlive
    // the page.
    test::ScreenServicesFixture fixture_;
    ConnectionScreenState page_;
    test::DebugPrintCapture printed_;
};

TEST_F(ConnectionScreenStateTest, OffersTheBestAddressWithThePortAndListsTheOthers)
{
    show();
    EXPECT_TRUE(page_.running());
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("http://192.168.1.23:5151"));
    EXPECT_EQ(page_.otherAddresses(), QStringList{QStringLiteral("http://10.0.0.5:5151")});
    EXPECT_EQ(page_.statusText(), QStringLiteral("Running · Port 5151"));
    EXPECT_EQ(page_.statusColor(), QStringLiteral("green"));

    fixture_.addresses = {QStringLiteral("192.168.1.23")};
    fixture_.clock.advance(5s);
    EXPECT_TRUE(page_.otherAddresses().isEmpty()) << "one address: no other-addresses card";
}

TEST_F(ConnectionScreenStateTest, FallsBackToTheServersAddressThenToTheGettingAddressText)
{
    fixture_.addresses.clear();
    fixture_.server.ip = QStringLiteral("172.16.0.9");
    show();
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("http://172.16.0.9:5151"));
    // No refresh runs between the two checks, so the fallback is worked out when it is read and
    // not stored at the last listing.
    fixture_.server.ip.reset();
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("Getting address..."));

    // Listing the addresses fails: the server's own address stands in.
    fixture_.addressesFail = true;
    // A failed listing is replaced by a list with the server's address as its one entry, and the
    // reason goes to the debug print.
    fixture_.server.ip = QStringLiteral("172.16.0.9");
    fixture_.clock.advance(5s);
    EXPECT_EQ(page_.localAddresses(), QStringList{QStringLiteral("172.16.0.9")});
    EXPECT_TRUE(printed_.contains(QStringLiteral("Error getting IP addresses: no interfaces")));
}

TEST_F(ConnectionScreenStateTest, EachServerStateHasItsTextColourIconAndRestart)
{
    // `icon` and `card` describe the card of a server that is not running, so the running row's
    // values are not compared. `restart` says both whether restarting is enabled and whether
    // restart() reaches the server.
    struct Case {
        ServerState state;
        const char* status;
        const char* color;
        const char* icon;
        const char* card;
        bool restart;
    };
    const Case cases[] = {
        {ServerState::starting, "Server Starting...", "blue", "arrow_circular", "Server Starting...", false},
        {ServerState::running, "Running · Port 5151", "green", "arrow_circular", "Server Starting...", true},
        {ServerState::stopping, "Server Stopping...", "blue", "arrow_circular", "Server Stopping...", false},
        {ServerState::stopped, "Stopped", "grey", "stop_circle", "Server Not Running", true},
        {ServerState::error, "Server Error", "red", "exclamation_circle", "Server Error", true},
        {ServerState::waitingForNetwork, "Waiting for a network", "orange", "wifi_slash", "Waiting for a network", true},
    };
    show();
    for (const Case& c : cases) {
        fixture_.server.publish(c.state);
        EXPECT_EQ(page_.statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(page_.statusColor(), QLatin1String(c.color));
        if (c.state != ServerState::running) {
            EXPECT_EQ(page_.stateIcon(), QLatin1String(c.icon));
            EXPECT_EQ(page_.stateText(), QString::fromUtf8(c.card));
        }
        EXPECT_EQ(page_.restartEnabled(), c.restart);
        // The count carries over from row to row, so each row compares with its own starting
        // value.
        const int before = fixture_.server.restarts;
        // Called for the disabled states as well: the page itself has to refuse, whatever the
        // button lets through.
        page_.restart();
        fixture_.settle();
        EXPECT_EQ(fixture_.server.restarts, before + (c.restart ? 1 : 0)) << toString(c.state).toStdString();
    }
}

TEST_F(ConnectionScreenStateTest, AFailedServerOffersItsLastErrorUnderTheDetails)
{
    show();
    fixture_.server.errorMessage = QStringLiteral("Exception: no free port");
    fixture_.server.publish(ServerState::error);
    EXPECT_TRUE(page_.failed());
    EXPECT_FALSE(page_.errorDetailsOpen());
    EXPECT_EQ(page_.errorDetailsToggleText(), QStringLiteral("Show Details"));
    page_.toggleErrorDetails();
    EXPECT_EQ(page_.errorDetailsToggleText(), QStringLiteral("Hide Details"));
    EXPECT_EQ(page_.lastErrorMessage(), QStringLiteral("Exception: no free port"));
}

TEST_F(ConnectionScreenStateTest, APageOpenedWhileTheServerStartsShowsStoppedUntilTheFirstEvent)
{
    // Set without publishing, so no event goes out: the page does not take over starting on mount,
    // and stays at stopped until an event moves it.
    fixture_.server.state = ServerState::starting;
    show();
    EXPECT_EQ(page_.serverState(), ServerState::stopped);
    EXPECT_TRUE(page_.localAddresses().isEmpty());
    fixture_.server.publish(ServerState::running);
    // The clock does not move here, so the two addresses come from the event itself and not from
    // the 5-second refresh.
    fixture_.settle();
    EXPECT_EQ(page_.serverState(), ServerState::running);
    EXPECT_EQ(page_.localAddresses().size(), 2) << "refreshed at once on running";
}

TEST_F(ConnectionScreenStateTest, ANetworkChangeShowsWithinFiveSecondsWhileRunningOnly)
{
    show();
    fixture_.addresses = {QStringLiteral("192.168.7.7")};
    fixture_.clock.advance(4999ms);
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("http://192.168.1.23:5151"));
    fixture_.clock.advance(1ms);
    EXPECT_EQ(page_.connectionAddress(), QStringLiteral("http://192.168.7.7:5151"));

    fixture_.server.publish(ServerState::stopped);
    fixture_.addresses = {QStringLiteral("10.1.1.1")};
    fixture_.clock.advance(10s);
    EXPECT_EQ(page_.localAddresses(), QStringList{QStringLiteral("192.168.7.7")}) << "the last addresses stay";

    page_.unmount();
    // A timer left behind would call into a page that is no longer shown.
    EXPECT_EQ(fixture_.clock.pendingTimers(), 0);
}

TEST_F(ConnectionScreenStateTest, CopyingShowsANoticeForOneSecondAndAFailureShowsTheError)
{
    show();
    page_.copyAddress(QStringLiteral("http://192.168.1.23:5151"));
    fixture_.settle();
    EXPECT_EQ(fixture_.copied, QStringList{QStringLiteral("http://192.168.1.23:5151")});
    EXPECT_TRUE(page_.copiedNoticeOpen());
    fixture_.clock.advance(999ms);
    EXPECT_TRUE(page_.copiedNoticeOpen());
    fixture_.clock.advance(1ms);
    EXPECT_FALSE(page_.copiedNoticeOpen());

    fixture_.copyFails = true;
    page_.copyAddress(QStringLiteral("http://10.0.0.5:5151"));
    fixture_.settle();
    EXPECT_FALSE(page_.copiedNoticeOpen());
    EXPECT_EQ(page_.errorDialogText(), QStringLiteral("Copy failed: clipboard busy"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("Error copying to clipboard: clipboard busy")));
    page_.dismissErrorDialog();
    EXPECT_TRUE(page_.errorDialogText().isEmpty());
}

TEST_F(ConnectionScreenStateTest, TwoColumnsFromSixHundredFortyOfContentWidth)
{
    // The limit belongs to the two-column side, and the width is fractional, so 639.9 must not be
    // rounded up to 640.
    EXPECT_FALSE(ConnectionScreenState::usesTwoColumns(639.9));
    EXPECT_TRUE(ConnectionScreenState::usesTwoColumns(640));
}

} // namespace
} // namespace tavlimo
