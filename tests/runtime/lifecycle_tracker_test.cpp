// The lifecycle states the library is told about, from Qt's application state and the window.
#include "runtime/lifecycle_tracker.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavlimo::runtime {
namespace {

TEST(LifecycleTrackerTest, DerivesTheState)
{
    // The application's state decides between Resumed and Inactive while the window is on screen.
    // Off screen the result is Paused even for an active application, and a hidden or suspended
    // application is Paused even with its window on screen.
    struct Case {
        Qt::ApplicationState application;
        bool onScreen;
        AppLifecycleState state;
    };
    // Another application's focus is a glance elsewhere; a window out of sight is the background.
    const Case cases[] = {
        {Qt::ApplicationActive, true, AppLifecycleState::Resumed},
        {Qt::ApplicationInactive, true, AppLifecycleState::Inactive},
        {Qt::ApplicationActive, false, AppLifecycleState::Paused},
        {Qt::ApplicationInactive, false, AppLifecycleState::Paused},
        {Qt::ApplicationHidden, true, AppLifecycleState::Paused},
        {Qt::ApplicationSuspended, true, AppLifecycleState::Paused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LifecycleTracker::derive(c.application, c.onScreen), c.state)
            << int(c.application) << " " << c.onScreen;
}

// Hiding and minimising the window are both the way to paused, each step on the way announced;
// showing and restoring it walk back up.
TEST(LifecycleTrackerTest, AWindowOutOfSightWalksToPausedAndBack)
{
    QWindow window;
    window.show();
    window.requestActivate();
    // Resumed needs an active application, which a platform may refuse to grant. In that case the
    // walk has no starting point, so the test is skipped and not failed.
    if (!QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }))
        GTEST_SKIP() << "the window did not get the focus on this platform";
    LifecycleTracker tracker(nullptr, &window);
    std::vector<AppLifecycleState> seen;
    QObject::connect(&tracker, &LifecycleTracker::stateChanged, [&](AppLifecycleState s) { seen.push_back(s); });
    // Sets the starting state. The lists below are complete only for a walk that begins at
    // Resumed.
    tracker.update();
    ASSERT_EQ(tracker.current(), AppLifecycleState::Resumed);
    const std::vector<AppLifecycleState> away{AppLifecycleState::Inactive, AppLifecycleState::Hidden,
                                              AppLifecycleState::Paused};
    const std::vector<AppLifecycleState> back{AppLifecycleState::Hidden, AppLifecycleState::Inactive,
                                              AppLifecycleState::Resumed};

    seen.clear();
    window.hide();
    // Compared without running the event loop in between, so the tracker has to announce all three
    // steps before hide() returns.
    EXPECT_EQ(seen, away);
    seen.clear();
    window.show();
    // Showing the window gets it no further than Inactive; the last step to Resumed needs the
    // focus, which arrives later and is therefore waited for.
    window.requestActivate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tracker.current() == AppLifecycleState::Resumed; }));
    EXPECT_EQ(seen, back);

    seen.clear();
    window.showMinimized();
    EXPECT_EQ(seen, away);
    seen.clear();
    window.showNormal();
    window.requestActivate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tracker.current() == AppLifecycleState::Resumed; }));
    EXPECT_EQ(seen, back);
}

TEST(LifecycleTrackerTest, TextFormsRoundTrip)
{
    for (AppLifecycleState state : {AppLifecycleState::Resumed, AppLifecycleState::Inactive, AppLifecycleState::Hidden,
                                    AppLifecycleState::Paused, AppLifecycleState::Detached})
        EXPECT_EQ(lifecycleStateFromText(lifecycleStateText(state)), state);
    // Pins the exact spelling, because the round trip above would also pass with any other
    // consistent set of texts.
    EXPECT_EQ(lifecycleStateText(AppLifecycleState::Detached), QStringLiteral("AppLifecycleState.detached"));
    // The bare state name without its prefix is refused, and the result is empty.
    EXPECT_FALSE(lifecycleStateFromText(QStringLiteral("resumed")));
}

TEST(LifecycleTrackerTest, DetachedIsFinal)
{
    QWindow window;
    LifecycleTracker tracker(nullptr, &window);
    std::vector<AppLifecycleState> seen;
    QObject::connect(&tracker, &LifecycleTracker::stateChanged, [&](AppLifecycleState s) { seen.push_back(s); });
    tracker.update();
    tracker.markDetached();
    // A shown window would normally lead to a new state. After markDetached() neither this nor the
    // update below may add one.
    window.show();
    tracker.update();
    // Stops here if nothing was announced, since back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), AppLifecycleState::Detached);
    EXPECT_EQ(tracker.current(), AppLifecycleState::Detached);
}

} // namespace
} // namespace tavlimo::runtime
