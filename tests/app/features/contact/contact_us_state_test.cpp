// The contact page's state: the copied address and the feedback mail, which the desktop's mail
// handler receives with the feedback subject, this system and the running version.
#include "app/features/contact/contact_us_state.h"

#include "app/core/utils/url_opener.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/screen_services_fixture.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Stands in for the desktop's mail client.
class MailClient : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void handle(const QUrl& url) { opened.append(url); }
};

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
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        UrlOpener::setAlertPresenter({});
    }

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
    MailClient client;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &client, "handle");
    state_.sendEmail(nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(client.opened.size(), 1);
    const QUrl mail = client.opened[0];
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QStringLiteral("support@orvanta.app"));
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Tavlimo App - Feedback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("Device: linux Debian GNU/Linux 12 (bookworm)\nApp Version: 1.4.0\n\n"));
    EXPECT_TRUE(alerts_.isEmpty());
}

TEST_F(ContactUsStateTest, WithoutAMailClientTheAlertNamesTheAddress)
{
    auto launcher = std::make_shared<MemoryLinkLauncher>();
    launcher->opens = false;
    UrlOpener::setLauncher(launcher);
    QQuickItem page;
    state_.sendEmail(&page);
    QCoreApplication::processEvents();
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].second, LaunchMode::platformDefault);
    EXPECT_EQ(alerts_, QStringList{QStringLiteral(
                           "Unable to launch email application. Please send email manually to support@orvanta.app")});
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

#include "contact_us_state_test.moc"
