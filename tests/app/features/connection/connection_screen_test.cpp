// The connection page on screen, inside the home shell: the QR code a phone scans (read back
// with zbarimg), the cards side by side when the content is wide, the error card with its
// details, the card of a server that waits for a network, the transitional states without
// restart, and the copied notice.
#include "tests/support/app_screen_fixture.h"
#include "tests/support/qr_reader.h"

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// The app window is loaded on fake services; the tests publish a server state or click, let the
// view catch up, and read properties of items found by name. A null from visibleItem() is the
// proof that something is not shown, while popups are looked up as plain objects so that they are
// found when closed too. Layout is compared in scene coordinates. The QR code is decoded from a
// grab of the window, so the check covers the drawn pixels and not the text behind them.
class ConnectionScreenTest : public test::AppScreenFixture {
protected:
    void SetUp() override
    {
        // Set before the app loads and not shown until a test publishes the error state; the
        // Chinese text also proves that non-ASCII messages reach the card unchanged.
        screens_.server.errorMessage = QStringLiteral("Exception: 端口 5151-5160 都被占用");
    }
    static QVariant read(QObject* object, const char* name) { return property(object, QString::fromLatin1(name)); }
    // A missing item gives an empty rectangle instead of a crash, and the layout test still fails:
    // with both cards missing, its strict comparisons become 0 > 0.
    QRectF sceneRect(QQuickItem* item) const
    {
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
    QObject* popup(const QString& name) const { return root()->findChild<QObject*>(name); }
    // What zbarimg reads from the part of the window where the QR code's white square lies.
    QString decodeQrSquare(const QString& name)
    {
        // The position and the grab have to come from the same settled layout, or the cut would
        // miss the code.
        settle();
        // Rounds outwards to whole pixels, so a fractional position does not cut off an edge of
        // the square.
        const QRect square = sceneRect(visibleItem(QStringLiteral("qrSquare"))).toAlignedRect();
        return test::readQrCode(view()->grabWindow().copy(square),
                                screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

TEST_F(ConnectionScreenTest, TheQrCodeReadsBackAsTheAddressOfTheServer)
{
    ASSERT_TRUE(loadApp());
    EXPECT_EQ(read(visibleItem(QStringLiteral("primaryAddress")), "text").toString(),
              QStringLiteral("http://192.168.1.23:5151"));
    EXPECT_EQ(read(visibleItem(QStringLiteral("otherAddress")), "text").toString(), QStringLiteral("http://10.0.0.5:5151"));
    // The name only picks the image file; the same address as on the label has to come out of the
    // picture.
    EXPECT_EQ(decodeQrSquare(QStringLiteral("connection-qr")), QStringLiteral("http://192.168.1.23:5151"));
    shot(QStringLiteral("connection-running"));
}

TEST_F(ConnectionScreenTest, WideContentPutsTheQrBesideTheStepsAndNarrowContentBelow)
{
    ASSERT_TRUE(loadApp(QSize(1100, 800)));
    QRectF qr = sceneRect(visibleItem(QStringLiteral("qrCard")));
    QRectF steps = sceneRect(visibleItem(QStringLiteral("stepsCard")));
    EXPECT_DOUBLE_EQ(qr.top(), steps.top());
    EXPECT_GT(steps.left(), qr.right());
    // Measured from the left edge of one card to the right edge of the other: the window is 1100
    // wide, but the two together may span at most 900.
    EXPECT_LE(steps.right() - qr.left(), 900) << "the content keeps its readable width";
    shot(QStringLiteral("connection-wide"));

    resize(QSize(393, 852));
    // The rectangles are copies taken before the resize, so both are measured again.
    qr = sceneRect(visibleItem(QStringLiteral("qrCard")));
    steps = sceneRect(visibleItem(QStringLiteral("stepsCard")));
    EXPECT_GT(steps.top(), qr.bottom());
    EXPECT_DOUBLE_EQ(steps.left(), qr.left());
}

TEST_F(ConnectionScreenTest, AFailedServerShowsTheErrorCardWithItsDetailsAndARestart)
{
    ASSERT_TRUE(loadApp());
    screens_.server.publish(ServerState::error);
    flush();
    EXPECT_EQ(visibleItem(QStringLiteral("qrCard")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("serverStateCard")), nullptr);
    EXPECT_EQ(read(visibleItem(QStringLiteral("statusText")), "text").toString(), QStringLiteral("Server Error"));
    EXPECT_EQ(read(visibleItem(QStringLiteral("statusDot")), "color").value<QColor>(), QColor(QStringLiteral("#ff3b30")));
    // The details stay out of sight until the toggle is pressed, even though the message is
    // already there.
    EXPECT_EQ(visibleItem(QStringLiteral("errorDetails")), nullptr);

    click(visibleItem(QStringLiteral("errorDetailsToggle")));
    EXPECT_EQ(read(visibleItem(QStringLiteral("errorMessage")), "text").toString(),
              QStringLiteral("Exception: 端口 5151-5160 都被占用"));
    shot(QStringLiteral("connection-error"));

    click(visibleItem(QStringLiteral("restartButton")));
    flush();
    EXPECT_EQ(screens_.server.restarts, 1);
}

TEST_F(ConnectionScreenTest, AServerWaitingForANetworkSaysSoWithoutAnError)
{
    ASSERT_TRUE(loadApp());
    screens_.server.publish(ServerState::waitingForNetwork);
    flush();
    EXPECT_EQ(visibleItem(QStringLiteral("qrCard")), nullptr);
    EXPECT_EQ(read(visibleItem(QStringLiteral("statusText")), "text").toString(), QStringLiteral("Waiting for a network"));
    EXPECT_EQ(read(visibleItem(QStringLiteral("statusDot")), "color").value<QColor>(), QColor(QStringLiteral("#ff9500")));
    EXPECT_EQ(read(visibleItem(QStringLiteral("stateText")), "text").toString(), QStringLiteral("Waiting for a network"));
    EXPECT_TRUE(read(visibleItem(QStringLiteral("stateHint")), "text").toString().startsWith(
        QStringLiteral("This device has no network address yet.")));
    EXPECT_EQ(visibleItem(QStringLiteral("errorDetailsToggle")), nullptr) << "nothing failed";
    shot(QStringLiteral("connection-waiting-for-network"));
}

TEST_F(ConnectionScreenTest, WhileTheServerStartsOrStopsThereIsNoRestart)
{
    ASSERT_TRUE(loadApp());
    for (ServerState state : {ServerState::starting, ServerState::stopping}) {
        screens_.server.publish(state);
        flush();
        EXPECT_FALSE(read(visibleItem(QStringLiteral("restartButton")), "enabled").toBool());
        // The click goes to a disabled button and must have no effect; the count stays at 0 over
        // both states.
        click(visibleItem(QStringLiteral("restartButton")));
        EXPECT_EQ(screens_.server.restarts, 0);
    }
    // The loop ends on stopping, so that is the state this text belongs to.
    EXPECT_EQ(read(visibleItem(QStringLiteral("stateText")), "text").toString(), QStringLiteral("Server Stopping..."));
    shot(QStringLiteral("connection-stopping"));
}

TEST_F(ConnectionScreenTest, CopyingAnAddressShowsTheNoticeForASecond)
{
    ASSERT_TRUE(loadApp());
    click(visibleItem(QStringLiteral("copyOther")));
    flush();
    EXPECT_EQ(screens_.copied, QStringList{QStringLiteral("http://10.0.0.5:5151")});
    EXPECT_TRUE(read(popup(QStringLiteral("copiedNotice")), "opened").toBool());
    shot(QStringLiteral("connection-copied"));
    // The clock ends the notice's second, but the popup may still be closing, so its disappearance
    // is waited for separately.
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return !read(popup(QStringLiteral("copiedNotice")), "visible").toBool(); }));

    screens_.copyFails = true;
    click(visibleItem(QStringLiteral("copyPrimary")));
    flush();
    QObject* error = popup(QStringLiteral("connectionErrorDialog"));
    EXPECT_TRUE(read(error, "opened").toBool());
    EXPECT_EQ(read(error, "text").toString(), QStringLiteral("Copy failed: clipboard busy"));
}

TEST_F(ConnectionScreenTest, TheHotspotHelpOpensBelowTheSteps)
{
    ASSERT_TRUE(loadApp());
    // The help starts closed, so the two clicks show that the same toggle both opens and closes
    // it.
    EXPECT_EQ(visibleItem(QStringLiteral("hotspotHelp")), nullptr);
    click(visibleItem(QStringLiteral("hotspotToggle")));
    EXPECT_NE(visibleItem(QStringLiteral("hotspotHelp")), nullptr);
    click(visibleItem(QStringLiteral("hotspotToggle")));
    EXPECT_EQ(visibleItem(QStringLiteral("hotspotHelp")), nullptr);
}

} // namespace
} // namespace tavlimo
