// The root view's state: the locale it settles on, the locale switch, the timings of the
// what's-new check and of the status-bar item, and the open action before the home exists.
#include "app/core/startup/my_app_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"


#include <gtest/gtest.h>

#include <stdexcept>

namespace tavlimo {
namespace {

// The code is taken by value, so the coroutine's frame holds its own copy and does not depend on
// the caller's string.
QCoro::Task<QString> stored(QString code)
{
    co_return code;
}

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The co_return is never reached, but it makes this a coroutine. The exception is therefore kept
// in the task and raised where the task is awaited, not at the call.
QCoro::Task<bool> trayThatThrows()
{
    throw std::runtime_error("no tray");
    co_return false;
}

QCoro::Task<UpdateCheckResult> noUpdate()
{
    co_return UpdateCheckResult{};
}

TEST(MyAppStateLocaleTest, ResolvesTheStoredLanguage)
{
    // `locale` is what the state settles on and `shown` the language whose texts are used; they
    // differ when there are no texts for the chosen one.
    struct Case {
        const char* stored;
        const char* system;
        const char* locale;
        const char* shown;
    };
    // A system language without texts gives "en" at once, so "system" with "it" ends as en/en. A
    // stored code is kept as it is and only the texts fall back: "it" stays "it" but shows "en",
    // and "zh_TW" shows "zh".
    const Case cases[] = {
        {"system", "it", "en", "en"},     {"system", "ja", "ja", "ja"},       {"system", "zh", "zh", "zh"},
        {"fr", "ja", "fr", "fr"},         {"xx", "de", "xx", "en"},           {"system", "", "en", "en"},
        {"system", "C", "en", "en"},      {"system", "POSIX", "en", "en"},    {"system", "iw", "en", "en"},
        {"it", "de", "it", "en"},         {"zh_TW", "en", "zh_TW", "zh"},     {"pt_PT", "en", "pt_PT", "pt"},
    };
    for (const Case& c : cases) {
        test::VirtualClock clock;
        RootViewServices services;
        const QString code = QString::fromLatin1(c.stored);
        const QString system = QString::fromLatin1(c.system);
        services.languageCode = [code] { return stored(code); };
        services.systemLanguage = [system] { return system; };
        MyAppState state(services, clock);
        EXPECT_EQ(state.locale(), QStringLiteral("zh")) << "Chinese until the choice is read";
        // Starts reading the stored code, which is a task; the locale is only checked after the
        // pending events have been drained.
        state.initState();
        test::drainEvents();
        EXPECT_EQ(state.locale(), QString::fromLatin1(c.locale)) << c.stored << "/" << c.system;
        EXPECT_EQ(state.effectiveLocale(), QString::fromLatin1(c.shown)) << c.stored << "/" << c.system;
        EXPECT_EQ(state.localizations()->localeName(), QString::fromLatin1(c.shown)) << c.stored << "/" << c.system;
    }
}

TEST(MyAppStateLocaleTest, ChangingToTheSameLocaleDoesNotRebuild)
{
    test::VirtualClock clock;
    MyAppState state(RootViewServices{}, clock);
    int changes = 0;
    QObject::connect(&state, &MyAppState::localeChanged, [&] { ++changes; });
    // "zh" is the locale the state starts with, so this call already changes nothing. Of the two
    // "de" calls only the first counts, which leaves one signal and one rebuild.
    state.changeLocale(QStringLiteral("zh"));
    EXPECT_EQ(changes, 0);
    state.changeLocale(QStringLiteral("de"));
    state.changeLocale(QStringLiteral("de"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state.rebuildCount(), 1);
}

TEST(MyAppStateTimingTest, WhatsNewAfterTheFirstFrameAndTheTrayAfterTheStart)
{
    test::VirtualClock clock;
    int changelogChecks = 0;
    int updateChecks = 0;
    int traySetUps = 0;
    RootViewServices services;
    services.shouldShowChangelog = [&] {
        ++changelogChecks;
        return answer(false);
    };
    services.checkForUpdates = [&] {
        ++updateChecks;
        return noUpdate();
    };
    services.initializeTray = [&] {
        ++traySetUps;
        return answer(true);
    };
    MyAppState state(services, clock);
    state.initState();
    // Counted from initState: the first frame comes at 500 ms, the checks are still due at 1699 ms
    // and run at 1700, that is 1200 ms after the frame. The tray follows at 2000 ms, 300 ms later.
    // Starting both delays at the same moment would not tell them apart.
    clock.advance(std::chrono::milliseconds(500));
    state.onFirstFrame();
    clock.advance(std::chrono::milliseconds(1199));
    EXPECT_EQ(changelogChecks, 0);
    clock.advance(std::chrono::milliseconds(1));
    test::drainEvents();
    EXPECT_EQ(changelogChecks, 1);
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(traySetUps, 0) << "the tray waits 2 s from the start, not from the first frame";
    clock.advance(std::chrono::milliseconds(300));
    test::drainEvents();
    EXPECT_EQ(traySetUps, 1);
    // 5000 ms is well past another 1200 ms delay, so a second frame that started the timer again
    // would raise the count.
    state.onFirstFrame();
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(changelogChecks, 1) << "only the first frame counts";
}

TEST(MyAppStateTimingTest, FailuresAreWarningsAndTheUpdateCheckStillRuns)
{
    test::LogCapture logs;
    test::VirtualClock clock;
    int updateChecks = 0;
    RootViewServices services;
    // Answering true makes the state go on to ask for the navigator, which is where the first
    // failure is raised.
    services.shouldShowChangelog = [] { return answer(true); };
    // The return type is spelled out because the body only throws; otherwise it would be deduced
    // as void and not fit the service.
    services.navigatorContext = []() -> QObject* { throw std::runtime_error("no navigator"); };
    services.checkForUpdates = [&] {
        ++updateChecks;
        return noUpdate();
    };
    services.initializeTray = [] { return trayThatThrows(); };
    MyAppState state(services, clock);
    state.initState();
    state.onFirstFrame();
    // The first frame comes at 0 ms here, so one step of 2000 ms passes both the 1200 ms delay and
    // the tray's 2000 ms.
    clock.advance(std::chrono::milliseconds(2000));
    test::drainEvents();
    // The log must hold the fixed text followed by the exception's own message, so rewording
    // either breaks the match.
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("展示更新日志失败: no navigator")));
    EXPECT_EQ(updateChecks, 1);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("macOS系统托盘初始化失败: no tray")));
}

TEST(MyAppStateHomeTest, TheOpenActionBeforeTheHomeExistsDoesNothing)
{
    test::VirtualClock clock;
    MyAppState state(RootViewServices{}, clock);
    // No home is attached yet, so this call must return without using the null pointer. The same
    // call after attachHome switches the tab.
    state.openClipboard();
    EXPECT_EQ(state.home(), nullptr);

    HomeScreenState home;
    home.mount();
    state.attachHome(&home);
    state.openClipboard();
    EXPECT_EQ(home.tab(), NavigationTab::clipboard);
}

} // namespace
} // namespace tavlimo
