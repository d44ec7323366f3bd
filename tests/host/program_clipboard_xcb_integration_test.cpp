// The real program, signed in to the local account service with clipboard sync on, and a second
// device of the same account in this test, both at the local relay: a text copied on the second
// device lands on the X server's clipboard where any program pastes it, and a text another
// program copies there reaches the second device.
#include "tests/support/app_run.h"
#include "tests/support/program_account_home.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"
#include "tests/support/xclip_clipboard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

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
        ASSERT_TRUE(services_->signInTheProgram(kEmail, kPassword));
        ASSERT_TRUE(services_->resumeSyncInTheProgram());
        app_ = std::make_unique<test::AppRun>(home_.path());
        ASSERT_TRUE(services_->waitForTheProgramsDevice()) << services_->seen() << app_->output().toStdString();
        ASSERT_TRUE(services_->enableSecondDevice(kEmail, kPassword)) << app_->output().toStdString();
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
    test::XclipClipboard xclip_;
};

TEST_F(ProgramClipboardXcbTest, CopiesTravelBetweenTheXClipboardAndTheSecondDevice)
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

} // namespace
} // namespace tavlimo
