/*
 * Checks how UrlOpener turns a launcher's answer into a result, a log line and, for openOrAlert,
 * an alert. The fixture puts a recording launcher and a recording alert presenter into UrlOpener's
 * static slots and puts the defaults back afterwards. The last test uses the desktop launcher,
 * with a text that is refused as an argument error.
 */
#include "app/core/utils/url_opener.h"
#include "tests/support/log_capture.h"

#include <QWindow>

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

struct Alert {
    QString title;
    QString message;
    QString button;
};

class UrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UrlOpener::setLauncher(launcher);
        // The presenter captures the fixture, so it must not stay in UrlOpener beyond the test;
        // TearDown replaces it with an empty one.
        UrlOpener::setAlertPresenter([this](QObject*, QString title, QString message, QString button) -> QCoro::Task<> {
            alerts.push_back({title, message, button});
            co_return;
        });
    }
    void TearDown() override
    {
        UrlOpener::setLauncher(std::make_shared<DesktopLinkLauncher>());
        UrlOpener::setAlertPresenter({});
    }
    bool open(LaunchMode mode) { return QCoro::waitFor(UrlOpener::open(QStringLiteral("https://example.org/a"), mode)); }

    // UrlOpener holds the same object, so a test changes the next answer by setting opens or
    // errorCode here.
    std::shared_ptr<MemoryLinkLauncher> launcher = std::make_shared<MemoryLinkLauncher>();
    std::vector<Alert> alerts;
    test::LogCapture logs;
};

} // namespace

TEST_F(UrlOpenerTest, OutcomeTable)
{
    // The fields opens and errorCode are what the launcher answers, result is what open must
    // return for them, and a null log means that no log line is looked for.
    struct Case {
        const char* name;
        bool opens;
        const char* errorCode;
        LaunchMode mode;
        bool result;
        const char* log;
    };
    // In the in-app modes a plain "not opened" or a load error still counts as success, because
    // the user has seen the page; argument_error is a failure even there. In the external mode the
    // same net_error gives false.
    const std::vector<Case> cases = {
        {"opened", true, "", LaunchMode::externalApplication, true, nullptr},
        {"in-app view closed early", false, "", LaunchMode::inAppWebView, true, "内嵌页面在加载完成前被关闭: "},
        {"browser view closed early", false, "", LaunchMode::inAppBrowserView, true, "内嵌页面在加载完成前被关闭: "},
        {"not opened", false, "", LaunchMode::platformDefault, false, "系统未能打开链接: https://example.org/a (mode: platformDefault)"},
        {"in-app load failure", false, "net_error", LaunchMode::inAppWebView, true, "已由系统页面向用户呈现: https://example.org/a -> net_error"},
        {"in-app argument error", false, "argument_error", LaunchMode::inAppWebView, false, "打开链接失败: https://example.org/a -> "},
        {"external error", false, "net_error", LaunchMode::externalApplication, false, "打开链接失败: "},
    };
    for (const Case& c : cases) {
        // Without this, a line logged for an earlier row could satisfy a later one, as several
        // rows share the same opening words.
        logs.clear();
        launcher->opens = c.opens;
        launcher->errorCode = QString::fromLatin1(c.errorCode);
        EXPECT_EQ(open(c.mode), c.result) << c.name;
        if (c.log)
            EXPECT_TRUE(logs.contains(QString::fromUtf8(c.log))) << c.name;
    }
}

TEST_F(UrlOpenerTest, AlertOnlyWhenOpeningFails)
{
    // The launcher is still as constructed and opens the link, so no view is needed to show an
    // alert on.
    EXPECT_TRUE(QCoro::waitFor(UrlOpener::openOrAlert(nullptr, QStringLiteral("https://example.org/"))));
    EXPECT_TRUE(alerts.empty());

    QWindow view;
    launcher->opens = false;
    EXPECT_FALSE(QCoro::waitFor(UrlOpener::openOrAlert(&view, QStringLiteral("https://example.org/"))));
    // This has to stop the test on a mismatch, because the next lines index the list.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Error"));
    EXPECT_EQ(alerts[0].message, QStringLiteral("Couldn't open the link. Please try again later."));
    EXPECT_EQ(alerts[0].button, QStringLiteral("OK"));
    // With neither a message nor a mode given, openOrAlert used its standard text and
    // platformDefault.
    EXPECT_EQ(launcher->launches.back().second, LaunchMode::platformDefault);

    EXPECT_FALSE(QCoro::waitFor(UrlOpener::openOrAlert(&view, QStringLiteral("mailto:help@example.org"),
                                                       QStringLiteral("Write to us by hand"),
                                                       LaunchMode::externalApplication)));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message, QStringLiteral("Write to us by hand"));

    // The in-application view that the user closed is no failure.
    EXPECT_TRUE(QCoro::waitFor(UrlOpener::openOrAlert(&view, QStringLiteral("https://example.org/privacy/"),
                                                      std::nullopt, LaunchMode::inAppWebView)));
    // The launcher still answers false here, but the in-app mode makes that a success, so the
    // count stays at 2.
    EXPECT_EQ(alerts.size(), 2u);
}

// Where the links really go: tests/app/core/platform/desktop_opener_integration_test.cpp.
TEST(DesktopLinkLauncher, SendsInAppModesToTheBrowserAndRefusesWhatIsNoLink)
{
    DesktopLinkLauncher launcher;
    EXPECT_EQ(launcher.effectiveMode(LaunchMode::inAppWebView), LaunchMode::externalApplication);
    EXPECT_EQ(launcher.effectiveMode(LaunchMode::inAppBrowserView), LaunchMode::externalApplication);
    EXPECT_EQ(launcher.effectiveMode(LaunchMode::platformDefault), LaunchMode::platformDefault);

    // This test has no fixture, so it sets the launcher itself.
    UrlOpener::setLauncher(std::make_shared<DesktopLinkLauncher>());
    test::LogCapture logs;
    // Even though an in-app mode is asked for, argument_error is not excused and the result is
    // false.
    EXPECT_FALSE(QCoro::waitFor(UrlOpener::open(QStringLiteral("not a link"), LaunchMode::inAppWebView)));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("打开链接失败: not a link -> argument_error")));
}
