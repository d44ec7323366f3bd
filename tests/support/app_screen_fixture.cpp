#include "tests/support/app_screen_fixture.h"

#include "app/l10n/app_localizations.h"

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
    // A language change reaches the window as the program's root view hands it on. The screens
    // start as on a machine set to English, which is what the saved setting gives there.
    if (view()) {
        QObject::connect(&state_, &MyAppState::localeChanged, view(), [this] {
            view()->setProperty(AppLocalizations::localeProperty, state_.effectiveLocale());
        });
        state_.changeLocale(QStringLiteral("en"));
    }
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

bool AppScreenFixture::openFromSettings(const QString& row, const QString& shown)
{
    if (!loadApp())
        return false;
    showTab(NavigationTab::settings);
    click(visibleItem(row));
    return waitFor([&] { return visibleItem(shown) != nullptr; });
}

} // namespace tavlimo::test
