/*
 * Holds the root view's state and runs its startup work through optional service callbacks.
 * initState() loads the saved locale at once and sets the tray timer; the first frame sets a
 * second timer for the changelog and the update check. `mounted_` is true between initState() and
 * dispose() and gates the late results. Resetting the timers in dispose() cancels work that has
 * not begun.
 */
#include "app/core/startup/my_app_state.h"

#include "app/core/services/crypto_service.h"
#include "app/core/utils/async.h"
#include "app/l10n/supported_locales.h"

#include <QPointer>

namespace tavlimo {

MyAppState::MyAppState(RootViewServices services, Clock& clock, QObject* parent)
    : QObject(parent), services_(std::move(services)), clock_(clock),
      navigatorObserver_(services_.releaseBackgroundServices)
{
    if (services_.keys)
        connect(services_.keys, &CryptoService::encryptionAvailabilityChanged, this,
                &MyAppState::encryptionAvailableChanged);
}

MyAppState::~MyAppState()
{
    mounted_ = false;
}

// Without a key service this counts as available.
bool MyAppState::encryptionAvailable() const
{
    return !services_.keys || services_.keys->encryptionAvailable();
}

QString MyAppState::effectiveLocale() const
{
    return SupportedLocales::resolve(locale_);
}

// Only "system" goes through the supported locales here; another stored code is returned as it is
// and resolved later by effectiveLocale().
QString MyAppState::resolveLocale(const QString& storedCode, const QString& systemLanguage)
{
    if (storedCode != QLatin1String("system"))
        return storedCode;
    return SupportedLocales::resolve(systemLanguage);
}

void MyAppState::initState()
{
    mounted_ = true;
    startDetached(loadSavedLocale(), logger_, QStringLiteral("Loading the saved locale failed: "));
    trayTimer_ = clock_.schedule(std::chrono::milliseconds(trayDelayMs), [this] {
        startDetached(initializeMacOSSystemTray(), logger_, QStringLiteral("macOS系统托盘初始化失败: "));
    });
}

void MyAppState::onFirstFrame()
{
    // Frames before initState() or after dispose() must not start the timer, and a second call
    // must not restart it.
    if (firstFrameSeen_ || !mounted_)
        return;
    firstFrameSeen_ = true;
    changelogTimer_ = clock_.schedule(std::chrono::milliseconds(changelogDelayMs), [this] {
        startDetached(showStartupDialogs(), logger_, QStringLiteral("检查更新失败: "));
    });
}

void MyAppState::dispose()
{
    if (!mounted_)
        return;
    // Cleared first, so a repeated dispose() returns early and a locale load still suspended drops
    // its result.
    mounted_ = false;
    changelogTimer_.reset();
    trayTimer_.reset();
    if (services_.disposeResources)
        startDetached(services_.disposeResources(), logger_, QStringLiteral("Releasing resources failed: "));
}

// An unchanged locale emits nothing, which spares listeners a needless update.
void MyAppState::changeLocale(const QString& locale)
{
    if (locale == locale_)
        return;
    locale_ = locale;
    ++rebuilds_;
    emit localeChanged();
}

void MyAppState::attachHome(HomeScreenState* home)
{
    homeKey_ = home;
}

void MyAppState::openClipboard()
{
    if (homeKey_)
        homeKey_->navigateToTab(NavigationTab::clipboard);
}

QCoro::Task<> MyAppState::loadSavedLocale()
{
    // The object can be destroyed while the stored code is awaited, so the guard is tested before
    // any member is touched. With neither callback set, "system" and "en" are used, giving
    // whatever the supported locales resolve "en" to.
    QPointer<MyAppState> self(this);
    QString stored = QStringLiteral("system");
    if (services_.languageCode)
        stored = co_await services_.languageCode();
    if (!self || !mounted_)
        co_return;
    const QString system = services_.systemLanguage ? services_.systemLanguage() : QStringLiteral("en");
    changeLocale(resolveLocale(stored, system));
}

QCoro::Task<> MyAppState::showStartupDialogs()
{
    QPointer<MyAppState> self(this);
    try {
        bool show = false;
        if (services_.shouldShowChangelog)
            show = co_await services_.shouldShowChangelog();
        if (show) {
            // Fetched after the wait, not before, so the context is the current one; without it
            // the changelog is not shown.
            QObject* context = self && services_.navigatorContext ? services_.navigatorContext() : nullptr;
            if (context && services_.showChangelog)
                co_await services_.showChangelog(context);
        }
    } catch (...) {
        logger_.warning(QStringLiteral("展示更新日志失败: ") + describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    // A separate try block, so a failed changelog does not prevent the update check.
    try {
        if (services_.checkForUpdates)
            co_await services_.checkForUpdates();
    } catch (...) {
        logger_.warning(QStringLiteral("检查更新失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> MyAppState::initializeMacOSSystemTray()
{
    try {
        if (services_.initializeTray)
            co_await services_.initializeTray();
    } catch (...) {
        logger_.warning(QStringLiteral("macOS系统托盘初始化失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
