// The real program and a second device of the same account in this test, both at the local
// account service and relay. Signed in with sync on, a text copied on the second device lands on
// the X server's clipboard where any program pastes it, and a text another program copies there
// reaches the second device. Signed in through the clipboard tab as a user does (clicks and keys
// through the X server), the switch turns sync on and the second device's copy shows among the
// tab's recent records.
#include "tests/support/app_run.h"
#include "tests/support/program_account_home.h"
#include "tests/support/program_window.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"
#include "tests/support/xclip_clipboard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using test::ProgramWindow;

class ProgramClipboardXcbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = test::whyTheServerCannotStartHere())
            GTEST_SKIP() << *reason;
        if (!test::withTray())
            GTEST_SKIP() << "needs the test environment's X server";
        if (!test::XclipClipboard::available())
            GTEST_SKIP() << "needs xclip (scripts/install-deps)";
        ASSERT_TRUE(home_.isValid());
        services_ = std::make_unique<test::ProgramAccountHome>(home_.path());
    }

    void TearDown() override
    {
        if (app_)
            app_->terminate();
        app_.reset();
        services_.reset();
    }

    static inline const QString kEmail = QStringLiteral("desk@example.org");
    static inline const QString kPassword = QStringLiteral("two devices, one clipboard");

    QTemporaryDir home_;
    std::unique_ptr<test::ProgramAccountHome> services_;
    std::unique_ptr<test::AppRun> app_;
};

class SignedInProgramClipboardXcbTest : public ProgramClipboardXcbTest {
protected:
    void SetUp() override
    {
        ProgramClipboardXcbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(services_->signInTheProgram(kEmail, kPassword));
        ASSERT_TRUE(services_->resumeSyncInTheProgram());
        app_ = std::make_unique<test::AppRun>(home_.path());
        ASSERT_TRUE(services_->waitForTheProgramsDevice()) << services_->seen() << app_->output().toStdString();
        ASSERT_TRUE(services_->enableSecondDevice(kEmail, kPassword)) << app_->output().toStdString();
    }

    test::XclipClipboard xclip_;
};

TEST_F(SignedInProgramClipboardXcbTest, CopiesTravelBetweenTheXClipboardAndTheSecondDevice)
{
    test::ClipboardControllerRig& phone = services_->secondDevice();
    phone.copy(QStringLiteral("copied on the phone"));
    std::optional<QString> pasted;
    EXPECT_TRUE(services_->waitUntil([&] {
        return (pasted = test::XclipClipboard::paste()) == QStringLiteral("copied on the phone");
    })) << "pasted: " << pasted.value_or(QStringLiteral("<nothing>")).toStdString() << "\n"
        << services_->seen() << app_->output().toStdString();

    // A device applies nothing in the two seconds after its own user copied: the phone's user
    // turns to the desktop a while later.
    services_->letTimePassOnTheSecondDevice(std::chrono::seconds(3));
    ASSERT_TRUE(xclip_.copy(QStringLiteral("copied in a terminal")));
    EXPECT_TRUE(services_->waitUntil([&] { return phone.clipboardText() == u"copied in a terminal"; }))
        << "phone: " << phone.clipboardText().toStdString() << "\n" << services_->seen() << app_->output().toStdString();
}

// Where the views put things in the 393 × 852 window: the tab bar's clipboard tab, the
// signed-out card's sign-in button (and a point of it beside its text), the sign-in page's
// e-mail field, the back button of a pushed page and the sync switch.
constexpr QPoint kClipboardTab {196, 824};
constexpr QPoint kSignInButton {196, 188};
constexpr QPoint kSignInButtonEdge {45, 188};
constexpr QPoint kEmailField {196, 202};
constexpr QPoint kBackButton {24, 22};
constexpr QPoint kSyncSwitch {335, 81};
const QColor kCard {0xFF, 0xFF, 0xFF};
const QColor kSwitchOn {0x34, 0xC7, 0x59};
const QColor kLabel {0x00, 0x00, 0x00};

bool isAccentBlue(const QColor& colour) { return colour.blue() > 150 && colour.red() < 90; }

// The green of switches that are on, in the band of the window from `top` to `bottom`.
int switchGreenIn(const QImage& window, int top, int bottom)
{
    return ProgramWindow::pixelsOf(window, kSwitchOn, QRect(0, top, window.width(), bottom - top));
}

TEST_F(ProgramClipboardXcbTest, SigningInOnTheClipboardTabTurnsSyncOnAndShowsTheOtherDevicesCopy)
{
    ASSERT_TRUE(services_->enableSecondDevice(kEmail, kPassword));
    app_ = std::make_unique<test::AppRun>(home_.path());
    ASSERT_TRUE(app_->waitFor(QStringLiteral("start UI"))) << app_->output().toStdString();
    const ProgramWindow window(app_->processId());
    QImage shown;
    // Each step clicks until the screen it leads to shows, and has stopped moving: the window
    // takes a while to come up and to take clicks, and a pushed page slides in.
    const auto untilShown = [&](const QString& name, const std::function<bool(const QImage&)>& shows,
                                const std::function<void()>& act = {}) {
        QImage before;
        return services_->waitUntil([&] {
            if (act)
                act();
            before = std::exchange(shown, window.grab(name));
            return !shown.isNull() && shown == before && shows(shown);
        });
    };

    ASSERT_TRUE(untilShown(QStringLiteral("e2e-clipboard-signed-out"),
                           [](const QImage& image) { return isAccentBlue(image.pixelColor(kSignInButtonEdge)); },
                           [&] { window.click(kClipboardTab.x(), kClipboardTab.y()); }))
        << "the clipboard tab's signed-out card\n" << app_->output().toStdString();
    ASSERT_TRUE(untilShown(QStringLiteral("e2e-clipboard-sign-in"),
                           [](const QImage& image) { return image.pixelColor(kEmailField) == kCard; },
                           [&] { window.click(kSignInButton.x(), kSignInButton.y()); }))
        << "the sign-in page";
    ASSERT_TRUE(window.click(kEmailField.x(), kEmailField.y()));
    ASSERT_TRUE(ProgramWindow::type(kEmail, QStringLiteral("Return")));
    ASSERT_TRUE(ProgramWindow::type(kPassword, QStringLiteral("Return")));
    ASSERT_TRUE(untilShown(QStringLiteral("e2e-clipboard-account"),
                           [](const QImage& image) { return switchGreenIn(image, 190, 215) > 200; }))
        << "signed in, the account page (its auto-connect switch) replaces the sign-in page\n" << services_->seen();

    // Back on the clipboard tab the switch is there, off, above the (green) option switches, where
    // the account page had its auto-connect switch higher up.
    ASSERT_TRUE(untilShown(QStringLiteral("e2e-clipboard-off"),
                           [](const QImage& image) {
                               return switchGreenIn(image, 230, 540) > 1000 && switchGreenIn(image, 190, 215) == 0
                                      && switchGreenIn(image, 60, 105) == 0;
                           },
                           [&] { window.click(kBackButton.x(), kBackButton.y()); }));
    ASSERT_TRUE(window.click(kSyncSwitch.x(), kSyncSwitch.y()));
    ASSERT_TRUE(services_->waitForTheProgramsDevice()) << services_->seen() << app_->output().toStdString();
    ASSERT_TRUE(untilShown(QStringLiteral("e2e-clipboard-on"),
                           [](const QImage& image) { return switchGreenIn(image, 60, 105) > 200; }));
    const int labelBefore = ProgramWindow::pixelsOf(shown, kLabel);

    // A run of full blocks is a solid bar in the label's colour wherever it shows.
    const QString copied = QString(24, QChar(0x2588));
    services_->secondDevice().copy(copied);
    EXPECT_TRUE(untilShown(QStringLiteral("e2e-clipboard-received"), [&](const QImage& image) {
        return ProgramWindow::pixelsOf(image, kLabel) > labelBefore + 2000;
    })) << "the phone's copy among the recent records\n" << services_->seen();
    EXPECT_EQ(test::XclipClipboard::paste(), copied) << "and on the desktop's clipboard";
}

} // namespace
} // namespace tavlimo
