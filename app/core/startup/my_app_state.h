#pragma once

#include "app/core/services/update_service.h"
#include "app/core/startup/app_navigator_observer.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/features/common/screen_services.h"
#include "app/features/home/home_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace tavlimo {

class CryptoService;

// What the root view calls of the services; production() wires the real ones.
struct RootViewServices {
    std::function<QCoro::Task<QString>()> languageCode;
    // The platform's primary language in the toolkit's canonical form ("it", "ja", "he"...).
    std::function<QString()> systemLanguage;
    std::function<QCoro::Task<bool>()> shouldShowChangelog;
    // The root navigator's context while it exists, else nullptr.
    std::function<QObject*()> navigatorContext;
    std::function<QCoro::Task<>(QObject* context)> showChangelog;
    std::function<QCoro::Task<UpdateCheckResult>()> checkForUpdates;
    std::function<QCoro::Task<bool>()> initializeTray;
    // Stops the server and the background services when the view goes.
    std::function<QCoro::Task<>()> disposeResources;
    // Stops the background services when the root navigator loses its last page.
    BackgroundRelease::Step releaseBackgroundServices;
    // The services the screens reach.
    ScreenServices* screens = nullptr;
    // The device's keys; while it holds none the window says that encryption is unavailable.
    CryptoService* keys = nullptr;
};

// The state of the root view: the locale of the whole application, the home screen's handle,
// the start-up dialogs and the status-bar item shortly after start, the release on disposal.
class MyAppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the root view")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged FINAL)
    Q_PROPERTY(QString effectiveLocale READ effectiveLocale NOTIFY localeChanged FINAL)
    Q_PROPERTY(const tavlimo::AppLocalizations* localizations READ localizations NOTIFY localeChanged FINAL)
    Q_PROPERTY(tavlimo::ScreenServices* screens READ screens CONSTANT FINAL)
    Q_PROPERTY(tavlimo::AppNavigatorObserver* navigatorObserver READ navigatorObserver CONSTANT FINAL)
    Q_PROPERTY(bool encryptionAvailable READ encryptionAvailable NOTIFY encryptionAvailableChanged FINAL)
public:
    static constexpr int changelogDelayMs = 1200;
    static constexpr int trayDelayMs = 2000;

    MyAppState(RootViewServices services, Clock& clock, QObject* parent = nullptr);
    ~MyAppState() override;

    QString title() const { return QStringLiteral("Tavlimo"); }
    QString locale() const { return locale_; }
    // The language the shell resolves the locale to: the locale's language when the application
    // speaks it ("zh_TW" gives "zh"), else English.
    QString effectiveLocale() const;
    const AppLocalizations* localizations() const { return &delegate_.load(effectiveLocale()); }
    int rebuildCount() const { return rebuilds_; }
    ScreenServices* screens() const { return services_.screens; }
    AppNavigatorObserver* navigatorObserver() { return &navigatorObserver_; }
    bool encryptionAvailable() const;

    // The locale for a stored language code: "system" follows the platform's language when the
    // application speaks it (English otherwise: "C", "POSIX", Italian …); any other code is taken
    // as it is and resolved like every locale.
    static QString resolveLocale(const QString& storedCode, const QString& systemLanguage);

    void initState();
    // The first frame has been drawn: the what's-new check is due 1.2 seconds later.
    void onFirstFrame();
    void dispose();
    bool mounted() const { return mounted_; }

    Q_INVOKABLE void changeLocale(const QString& locale);
    Q_INVOKABLE void attachHome(tavlimo::HomeScreenState* home);
    HomeScreenState* home() const { return homeKey_; }
    // The clipboard host's open action: the clipboard tab, once the home shell is shown.
    Q_INVOKABLE void openClipboard();

signals:
    void localeChanged();
    void encryptionAvailableChanged();

private:
    QCoro::Task<> loadSavedLocale();
    QCoro::Task<> showStartupDialogs();
    QCoro::Task<> initializeMacOSSystemTray();

    Logger logger_{QStringLiteral("MyAppState")};
    RootViewServices services_;
    Clock& clock_;
    AppLocalizationsDelegate delegate_;
    // Chinese until the saved choice has been read, as on a first frame before the settings load.
    QString locale_ = QStringLiteral("zh");
    int rebuilds_ = 0;
    bool mounted_ = false;
    bool firstFrameSeen_ = false;
    QPointer<HomeScreenState> homeKey_;
    AppNavigatorObserver navigatorObserver_;
    std::unique_ptr<ClockTimer> changelogTimer_;
    std::unique_ptr<ClockTimer> trayTimer_;
};

} // namespace tavlimo
