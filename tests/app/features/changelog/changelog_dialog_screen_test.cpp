// The what's-new popup over the root view: shown from the bundled changelog of the running
// version in the window's language or, without one, in English; the version is recorded as
// shown before the popup opens; OK closes it; a tapped link goes to the browser.
#include "app/core/platform/preference_store.h"
#include "app/core/services/changelog_service.h"
#include "app/core/utils/url_opener.h"
#include "app/features/changelog/changelog_dialog.h"
#include "app/features/changelog/changelog_dialog_view_model.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/captured_links.h"
#include "tests/support/log_capture.h"

#include <QQmlProperty>

#include <QCoroTask>

namespace tavlimo {
namespace {

// Runs the what's-new popup in the loaded root view, with a real ChangelogService over in-memory
// preferences and a version each test can set. A test loads the view with a locale, passes
// source() to ChangelogDialog::show and waits for the popup's items to appear. The task from show
// ends only when the popup closes, so markDone turns that end into a flag the test can poll while
// it clicks. The link test skips the view and calls the view model directly.
class ChangelogDialogScreenTest : public test::AppScreenFixture {
protected:
    bool loadRootView(const QString& locale)
    {
        if (!loadApp())
            return false;
        // Has to be set before ChangelogDialog::show, since the popup takes its language from the
        // view it is given.
        view()->setProperty(AppLocalizations::localeProperty, locale);
        return true;
    }
    // The popup's source as start-up builds it, over this test's preferences and version.
    ChangelogDialog::Source source()
    {
        ChangelogDialog::Source parts;
        // These callbacks hold the fixture by pointer and ask the service when called, so the
        // fixture must outlive the showing task.
        parts.currentVersion = [this] { return changelog_.getCurrentVersion(); };
        parts.content = [this](QString version, QString language) {
            return changelog_.getChangelogContent(std::move(version), std::move(language));
        };
        parts.markShown = [this] { return changelog_.markChangelogAsShown(); };
        parts.present = [](QObject* context, QString text, QString version) {
            return ChangelogDialog::present(context, std::move(text), std::move(version));
        };
        return parts;
    }
    QString textOf(const QString& objectName) const
    {
        QQuickItem* found = item(objectName);
        return found ? QQmlProperty::read(found, QStringLiteral("text")).toString() : QString();
    }

    MemoryPreferenceStore preferences_;
    QString version_ = QStringLiteral("1.0.0");
    // The service gets callbacks instead of values, so a test can still change version_ or the
    // preferences after construction. It is declared after both members, which makes it go before
    // them on destruction.
    ChangelogService changelog_{[this]() -> PreferenceStore& { return preferences_; }, [this] { return version_; },
                                &ChangelogService::loadBundledAsset};
    test::CapturedLinks launcher_;
};

// Notes the end of a task that completes only when the user acts, while the test goes on.
QCoro::Task<> markDone(QCoro::Task<> task, bool& done)
{
    // The flag is held by reference and must live as long as the task, which is why callers
    // declare it before the task. It stays false if the awaited task throws.
    co_await std::move(task);
    done = true;
}

TEST_F(ChangelogDialogScreenTest, ALanguageWithoutItsOwnChangelogGetsTheEnglishOne)
{
    // An older version on record is what makes 1.0.0 count as not yet shown.
    preferences_.setString(ChangelogService::kLastShownVersionKey, QStringLiteral("0.9.0"));
    ASSERT_TRUE(QCoro::waitFor(changelog_.shouldShowChangelog()));
    ASSERT_TRUE(loadRootView(QStringLiteral("ko")));

    bool closed = false;
    QCoro::Task<> showing = markDone(ChangelogDialog::show(view(), source()), closed);
    ASSERT_TRUE(waitFor([this] { return item(QStringLiteral("changelogText")) != nullptr; }));
    // The popup is on screen while its task is still pending; only OK ends it.
    ASSERT_FALSE(closed);
    // Recorded before the popup opened: quitting now does not bring it back.
    EXPECT_EQ(preferences_.getString(ChangelogService::kLastShownVersionKey), QStringLiteral("1.0.0"));
    EXPECT_FALSE(QCoro::waitFor(changelog_.shouldShowChangelog()));

    // Only the body falls back to English. The title and the version label stay in the window's
    // language.
    const AppLocalizations& korean = AppLocalizations::lookup(u"ko");
    EXPECT_EQ(textOf(QStringLiteral("changelogTitle")), korean.changelogTitle());
    EXPECT_EQ(textOf(QStringLiteral("changelogVersion")), korean.version() + QStringLiteral(" 1.0.0"));
    EXPECT_TRUE(textOf(QStringLiteral("changelogText")).contains(QLatin1String("The first release.")));
    shot(QStringLiteral("changelog-dialog-ko"));

    QQuickItem* ok = item(QStringLiteral("changelogOk"));
    ASSERT_NE(ok, nullptr);
    click(ok);
    EXPECT_TRUE(waitFor([&] { return closed; }));
    // The closed flag only tells that the task ended, so pending events are run before the popup's
    // items are expected to be gone.
    flush();
    EXPECT_EQ(item(QStringLiteral("changelogText")), nullptr);
}

TEST_F(ChangelogDialogScreenTest, TheWindowsOwnLanguageIsShownWhenItHasOne)
{
    ASSERT_TRUE(loadRootView(QStringLiteral("zh")));
    bool closed = false;
    QCoro::Task<> showing = markDone(ChangelogDialog::show(view(), source()), closed);
    ASSERT_TRUE(waitFor([this] { return item(QStringLiteral("changelogText")) != nullptr; }));
    // The absence of the English sentence shows that no fallback took place, without tying the
    // test to the wording of the translation.
    EXPECT_FALSE(textOf(QStringLiteral("changelogText")).contains(QLatin1String("The first release.")));
    EXPECT_EQ(textOf(QStringLiteral("changelogTitle")), AppLocalizations::lookup(u"zh").changelogTitle());
    shot(QStringLiteral("changelog-dialog-zh"));
    click(item(QStringLiteral("changelogOk")));
    EXPECT_TRUE(waitFor([&] { return closed; }));
}

TEST_F(ChangelogDialogScreenTest, AVersionWithoutAChangelogShowsNothingButIsRecorded)
{
    version_ = QStringLiteral("Unknown");
    ASSERT_TRUE(loadRootView(QStringLiteral("en")));
    // Waiting on the task directly works here because no popup opens and nothing has to be
    // clicked. With a popup open this would block, as the click comes after it.
    QCoro::waitFor(ChangelogDialog::show(view(), source()));
    EXPECT_EQ(item(QStringLiteral("changelogText")), nullptr);
    EXPECT_EQ(preferences_.getString(ChangelogService::kLastShownVersionKey), QStringLiteral("Unknown"));
}

TEST_F(ChangelogDialogScreenTest, ALinkOpensInTheBrowserAndOneThatDoesNotParseIsOnlyLogged)
{
    ChangelogDialogViewModel viewModel(AppLocalizations::lookup(u"en"),
                                       QStringLiteral("### New\n\nSee [the notes](https://orvanta.app/notes)."),
                                       QStringLiteral("1.1.0"));
    EXPECT_TRUE(viewModel.html().contains(QLatin1String("https://orvanta.app/notes")));
    viewModel.openLink(QStringLiteral("https://orvanta.app/notes"));
    // Asserted rather than expected, because the next lines read the first element.
    ASSERT_EQ(launcher_->launches.size(), 1u);
    EXPECT_EQ(launcher_->launches[0].first, QUrl(QStringLiteral("https://orvanta.app/notes")));
    EXPECT_EQ(launcher_->launches[0].second, LaunchMode::externalApplication);

    test::LogCapture logs;
    // The bracket opens an IPv6 host that is never closed, so QUrl rejects the address. The launch
    // count stays at 1 from the good link above.
    viewModel.openLink(QStringLiteral("http://[broken"));
    EXPECT_EQ(launcher_->launches.size(), 1u);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("无法解析链接: http://[broken")));
}

} // namespace
} // namespace tavlimo
