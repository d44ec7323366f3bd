#pragma once

#include "app/core/startup/my_app_state.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/screen_services_fixture.h"

#include <chrono>

namespace tavlimo::test {

// The real root view (MyApp.qml over a MyAppState) offscreen, over the screen services a
// test builds: screens are tested where the program shows them, inside the home shell.
class AppScreenFixture : public ScreenFixture {
protected:
    explicit AppScreenFixture(clipboard::ClipboardController* clipboard = nullptr) : screens_(clipboard) {}

    bool loadApp(QSize size = QSize(393, 852));
    // Lets announcements, after-frame steps and the scene settle.
    void flush();
    // Moves virtual time on, then flushes.
    void advance(std::chrono::milliseconds by);
    HomeScreenState& home() const { return *state_.home(); }
    // Switches the tab as a tap on the bar or the rail does.
    void showTab(NavigationTab tab);
    // Loads the app, opens the settings tab and taps `row`; true once `shown` is on screen.
    bool openFromSettings(const QString& row, const QString& shown);

    ScreenServicesFixture screens_;
    int backgroundReleases_ = 0;
    MyAppState state_{rootServices(), screens_.clock};

private:
    RootViewServices rootServices();
};

} // namespace tavlimo::test
