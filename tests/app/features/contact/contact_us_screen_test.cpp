// The contact page on screen, reached from the settings tab: the address, the copy button with
// its toast near the bottom, and the alert that names the address when no mail client opens.
#include "app/core/utils/url_opener.h"
#include "app/features/common/window_popup.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/captured_links.h"

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

class ContactUsScreenTest : public test::AppScreenFixture {
protected:
    void SetUp() override { UrlOpener::setAlertPresenter(&WindowPopup::alert); }
    void TearDown() override
    {
        UrlOpener::setAlertPresenter({});
        test::AppScreenFixture::TearDown();
    }
    bool openPage() { return openFromSettings(QStringLiteral("contactRow"), QStringLiteral("contactUsScreen")); }

    test::CapturedLinks launcher_;
};

TEST_F(ContactUsScreenTest, CopyingShowsTheToastNearTheBottomForTwoSeconds)
{
    ASSERT_TRUE(openPage());
    EXPECT_EQ(property(visibleItem(QStringLiteral("supportEmail")), QStringLiteral("text")).toString(),
              QStringLiteral("support@orvanta.app"));
    click(visibleItem(QStringLiteral("copyEmailButton")));
    flush();
    EXPECT_EQ(screens_.copied, QStringList{QStringLiteral("support@orvanta.app")});
    QQuickItem* toast = visibleItem(QStringLiteral("bottomNoticeToast"));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(property(toast, QStringLiteral("text")).toString(), QStringLiteral("Email address copied"));
    EXPECT_DOUBLE_EQ(toast->mapToScene(QPointF(0, toast->height())).y(), root()->height() - 100);
    EXPECT_EQ(property(toast, QStringLiteral("color")).value<QColor>(), QColor(0x3a, 0x3a, 0x3c, 204));
    shot(QStringLiteral("contact-us-copied"));

    // A second copy a second later overlaps the first; each goes two seconds after its own start.
    advance(1s);
    click(visibleItem(QStringLiteral("copyEmailButton")));
    flush();
    EXPECT_EQ(items(QStringLiteral("bottomNoticeToast")).size(), 2);
    advance(1s);
    EXPECT_EQ(items(QStringLiteral("bottomNoticeToast")).size(), 1);
    advance(1s);
    EXPECT_EQ(items(QStringLiteral("bottomNoticeToast")).size(), 0);
}

TEST_F(ContactUsScreenTest, WithoutAMailClientTheAlertNamesTheAddress)
{
    launcher_->opens = false;
    ASSERT_TRUE(openPage());
    click(visibleItem(QStringLiteral("sendEmailButton")));
    flush();
    ASSERT_EQ(launcher_->launches.size(), 1u);
    EXPECT_EQ(launcher_->launches[0].first.scheme(), QStringLiteral("mailto"));
    ASSERT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("alertText")) != nullptr; }));
    EXPECT_EQ(property(visibleItem(QStringLiteral("alertText")), QStringLiteral("text")).toString(),
              QStringLiteral("Unable to launch email application. Please send email manually to support@orvanta.app"));
    shot(QStringLiteral("contact-us-no-mail-client"));
    click(visibleItem(QStringLiteral("alertAction0")));
    EXPECT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("alertText")) == nullptr; }));
}

} // namespace
} // namespace tavlimo
