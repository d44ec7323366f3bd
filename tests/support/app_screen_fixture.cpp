#include "tests/support/app_screen_fixture.h"

namespace tavlimo::test {

namespace {

QCoro::Task<> countRelease(int* released)
{
    ++*released;
    co_return;
}

} // namespace

RootViewServices AppScreenFixture::rootServices()
{
    RootViewServices services;
    services.screens = screens_.services();
    services.releaseBackgroundServices = [this] { return countRelease(&backgroundReleases_); };
    return services;
}

bool AppScreenFixture::loadApp(QSize size)
{
    const bool loaded =
        load(QStringLiteral("MyApp.qml"), {{QStringLiteral("appState"), QVariant::fromValue(&state_)}}, size);
    flush();
    return loaded && state_.home();
}

void AppScreenFixture::flush()
{
    settle();
    screens_.settle();
    settle();
}

void AppScreenFixture::advance(std::chrono::milliseconds by)
{
    screens_.clock.advance(by);
    flush();
}

void AppScreenFixture::showTab(NavigationTab tab)
{
    home().selectTab(position(tab));
    flush();
}

} // namespace tavlimo::test
