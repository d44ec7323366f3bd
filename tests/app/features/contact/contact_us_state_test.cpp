// The contact page's state: the copied address and the feedback mail, which the desktop's mail
// program receives with the feedback subject, this system and the running version, and the
// alert when no mail program is set up.
#include "app/features/contact/contact_us_state.h"

#include "app/core/utils/url_opener.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/desktop_handlers.h"
#include "tests/support/screen_services_fixture.h"
#include "tests/support/wait_until.h"

#include <QQuickItem>
#include <QUrlQuery>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

class ContactUsStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screens_.package.version = QStringLiteral("1.4.0");
        state_.setServices(screens_.services());
        QObject::connect(&state_, &ContactUsState::copiedToastRequested, &state_,
                         [this](const QString& text) { toasts_ << text; });
        UrlOpener::setLauncher(std::make_shared<DesktopLinkLauncher>());
        UrlOpener::setAlertPresenter([this](QObject*, QString, QString message, QString) -> QCoro::Task<> {
            alerts_ << message;
            co_return;
        });
    }
    void TearDown() override { UrlOpener::setAlertPresenter({}); }

    test::ScreenServicesFixture screens_;
    ContactUsState state_;
    QStringList toasts_;
    QStringList alerts_;
};

TEST_F(ContactUsStateTest, CopyingPutsTheAddressOnTheClipboardAndSaysSoEachTime)
{
    state_.copyEmail();
    state_.copyEmail();
    EXPECT_EQ(screens_.copied, (QStringList{QStringLiteral("support@orvanta.app"), QStringLiteral("support@orvanta.app")}));
    EXPECT_EQ(toasts_, (QStringList{QStringLiteral("Email address copied"), QStringLiteral("Email address copied")}));

    // A copy that failed is not reported as done.
    screens_.copyFails = true;
    state_.copyEmail();
    EXPECT_EQ(toasts_.size(), 2);
}

TEST_F(ContactUsStateTest, TheFeedbackMailReachesTheMailClientWithTheRunningVersion)
{
    test::DesktopHandlers desktop;
    desktop.setUp(QStringLiteral("mail"), QStringLiteral("x-scheme-handler/mailto"));
    QQuickItem page;
    state_.sendEmail(&page);
    ASSERT_TRUE(test::waitUntil([&] { return !desktop.received(QStringLiteral("mail")).isEmpty(); }, 10000));
    const QUrl mail(desktop.received(QStringLiteral("mail")).first());
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QStringLiteral("support@orvanta.app"));
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Tavlimo App - Feedback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("Device: linux Debian GNU/Linux 12 (bookworm)\nApp Version: 1.4.0\n\n"));
    EXPECT_TRUE(alerts_.isEmpty());
}

// The desktop's real opener: without a mail program the mail is not handed to the web browser
// in its place, and the alert says where to write.
TEST_F(ContactUsStateTest, WithoutAMailClientTheAlertNamesTheAddress)
{
    for (const bool openerInstalled : {true, false}) {
        SCOPED_TRACE(openerInstalled ? "no mail program set up" : "no opener installed");
        alerts_.clear();
        test::DesktopHandlers desktop;
        desktop.setUpBrowser(QStringLiteral("browser"));
        if (!openerInstalled)
            desktop.removeOpener();
        QQuickItem page;
        state_.sendEmail(&page);
        ASSERT_TRUE(test::waitUntil([&] { return !alerts_.isEmpty(); }, 10000));
        EXPECT_EQ(alerts_, QStringList{QStringLiteral(
                               "Unable to launch email application. Please send email manually to support@orvanta.app")});
        EXPECT_TRUE(desktop.received(QStringLiteral("browser")).isEmpty());
    }
}

TEST(ContactUsMailLink, ReservedCharactersCannotEndAParameter)
{
    const QUrl link = ContactUsState::feedbackMailLink(QStringLiteral("help@example.org"), QStringLiteral("linux"),
                                                       QStringLiteral("6.1 &body=x #1"), QStringLiteral("2.0+beta"));
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("Device: linux 6.1 &body=x #1\nApp Version: 2.0+beta\n\n"));
    EXPECT_FALSE(link.hasFragment());
}

} // namespace
} // namespace tavlimo
