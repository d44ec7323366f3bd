// The lifecycle states the library is told about, from Qt's application state and the window.
#include "runtime/lifecycle_tracker.h"

#include <QWindow>

#include <gtest/gtest.h>

namespace tavlimo::runtime {
namespace {

TEST(LifecycleTrackerTest, DerivesTheState)
{
    struct Case {
        Qt::ApplicationState application;
        bool visible;
        AppLifecycleState state;
    };
    const Case cases[] = {
        {Qt::ApplicationActive, true, AppLifecycleState::Resumed},
        {Qt::ApplicationInactive, true, AppLifecycleState::Inactive},
        {Qt::ApplicationActive, false, AppLifecycleState::Hidden},
        {Qt::ApplicationInactive, false, AppLifecycleState::Hidden},
        {Qt::ApplicationHidden, true, AppLifecycleState::Hidden},
        {Qt::ApplicationSuspended, true, AppLifecycleState::Paused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LifecycleTracker::derive(c.application, c.visible), c.state)
            << int(c.application) << " " << c.visible;
}

TEST(LifecycleTrackerTest, TextFormsRoundTrip)
{
    for (AppLifecycleState state : {AppLifecycleState::Resumed, AppLifecycleState::Inactive, AppLifecycleState::Hidden,
                                    AppLifecycleState::Paused, AppLifecycleState::Detached})
        EXPECT_EQ(lifecycleStateFromText(lifecycleStateText(state)), state);
    EXPECT_EQ(lifecycleStateText(AppLifecycleState::Detached), QStringLiteral("AppLifecycleState.detached"));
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
    window.show();
    tracker.update();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), AppLifecycleState::Detached);
    EXPECT_EQ(tracker.current(), AppLifecycleState::Detached);
}

} // namespace
} // namespace tavlimo::runtime
