/*
 * Backs the settings page with values from the app's services. mount starts five loads, and each
 * stores its result and emits the signal that makes QML read the getters again; until then they
 * return the loading text or a default. The log-in switch shows a change at once and corrects it
 * from the host's answer, while a new language shows only after it is stored. Coroutines that wait
 * on a service check through a QPointer that the page still exists before they touch it.
 */
#include "app/features/settings/settings_screen_state.h"

#include "app/core/config/app_config.h"
#include "app/core/config/network_config.h"
#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_updater.h"
#include "app/core/services/settings_service.h"
#include "app/core/utils/debug_print.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/url_opener.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QQuickItem>

#include <array>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("SettingsScreen"));
    return instance;
}

// The native names are UTF-8 and need fromUtf8 when read; the codes are plain ASCII, for which the
// Latin-1 conversions are enough.
struct LanguageRow {
    const char* code;
    const char* native;
    const char* english;
};

// The languages the page can offer, in the order the popup lists them.
constexpr std::array<LanguageRow, 8> kLanguageNameMap{{
    {"de", "Deutsch", "German"},
    {"en", "English", "English"},
    {"es", "Español", "Spanish"},
    {"fr", "Français", "French"},
    {"ja", "日本語", "Japanese"},
    {"ko", "한국어", "Korean"},
    {"pt", "Português", "Portuguese"},
    {"zh", "中文", "Chinese"},
}};

// Surrounding spaces are allowed, so " 8080 " gives 8080. An empty text, "80a", "8.5" or a number
// too large for int gives nothing.
std::optional<int> wholeNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

SettingsScreenState::SettingsScreenState(QObject* parent) : ScreenState(parent)
{
    // The getters fetch localized words when they are read, so a language change only has to make
    // QML read them again.
    connect(this, &ScreenState::textsChanged, this, &SettingsScreenState::valuesChanged);
}

SettingsScreenState::~SettingsScreenState()
{
    // The lifecycle announcer holds a pointer to this object, which has to be taken back before
    // the object goes. After an earlier unmount, or without any mount, this does nothing.
    unmount();
}

const ScreenServices::Parts& SettingsScreenState::parts() const
{
    return services()->parts();
}

QString SettingsScreenState::deviceNameText() const
{
    // An empty optional means not loaded yet, which is different from a loaded value that happens
    // to be empty.
    return deviceName_.value_or(texts().loading());
}

QString SettingsScreenState::portText() const
{
    return port_.value_or(texts().loading());
}

QString SettingsScreenState::versionText() const
{
    return version_.value_or(texts().loading());
}

QString SettingsScreenState::languageName() const
{
    const QString code = selectedLanguage();
    // "system" has no row of its own: it reads as the user's words for it, not as "SYSTEM".
    if (code == SettingsService::kSystemLanguage)
        return texts().systemDefaultSetting();
    return languageNames(code).native;
}

SettingsScreenState::LanguageNames SettingsScreenState::languageNames(const QString& code)
{
    for (const LanguageRow& row : kLanguageNameMap)
        if (code == QLatin1String(row.code))
            return {QString::fromUtf8(row.native), QString::fromUtf8(row.english)};
    // A stored code outside the table still gets a readable row: "it" shows as "IT".
    return {code.toUpper(), code.toUpper()};
}

QVariantList SettingsScreenState::languageOptions() const
{
    // Until the stored code is loaded this is "system", so the first entry is the marked one.
    const QString selected = selectedLanguage();
    QVariantList options;
    options.append(QVariantMap{{QStringLiteral("code"), SettingsService::kSystemLanguage},
                               {QStringLiteral("name"), texts().systemDefaultSetting()},
                               {QStringLiteral("englishName"), QStringLiteral("System")},
                               {QStringLiteral("badge"), QString()},
                               {QStringLiteral("selected"), selected == SettingsService::kSystemLanguage}});
    for (const LanguageRow& row : kLanguageNameMap) {
        const QString code = QString::fromLatin1(row.code);
        const LanguageNames names = languageNames(code);
        // For "de" this gives "Deutsch", "German" and the badge "DE". For "en" both names are
        // "English", so the second one is left empty to avoid showing the word twice.
        options.append(QVariantMap{{QStringLiteral("code"), code},
                                   {QStringLiteral("name"), names.native},
                                   {QStringLiteral("englishName"), names.english == names.native ? QString() : names.english},
                                   {QStringLiteral("badge"), code.toUpper()},
                                   {QStringLiteral("selected"), selected == code}});
    }
    return options;
}

std::optional<std::pair<int, int>> SettingsScreenState::parsePortSettings(const QString& port, const QString& attempts)
{
    const std::optional<int> portNumber = wholeNumber(port);
    const std::optional<int> attemptCount = wholeNumber(attempts);
    if (!portNumber || !attemptCount)
        return std::nullopt;
    // The bounds are inclusive: "65535" with "100" passes, while port "0" or "65536" fails. One
    // bad field rejects the pair, so there is never a half-valid result.
    if (*portNumber < 1 || *portNumber > kMaxPort || *attemptCount < 1 || *attemptCount > kMaxPortAttempts)
        return std::nullopt;
    return std::make_pair(*portNumber, *attemptCount);
}

void SettingsScreenState::start(QCoro::Task<> task, const QString& failurePrefix)
{
    startDetached(std::move(task), logger(), failurePrefix);
}

void SettingsScreenState::mount()
{
    // A repeated mount would add this observer a second time and run the loads again.
    if (mounted_)
        return;
    // Set before the loads start: QCoro runs a task at once up to its first wait, and
    // loadAppVersion never waits, so it tests this flag before mount returns and would drop the
    // version if it were still false.
    mounted_ = true;
    // The loads do not depend on each other; a slow or failing one leaves only its own row without
    // a fresh value.
    start(loadPort(), QStringLiteral("Loading the port failed: "));
    start(loadDeviceName(), QStringLiteral("Loading the device name failed: "));
    start(loadLanguagePreference(), QStringLiteral("Loading the language failed: "));
    start(loadAppVersion(), QStringLiteral("Loading the version failed: "));
    start(loadLaunchAtStartup(), QStringLiteral("Loading the log-in item failed: "));
    // Remembered so that unmount removes the observer from the same object it was added to. It may
    // be null, and then resumes are not followed.
    lifecycle_ = parts().lifecycle;
    if (lifecycle_)
        lifecycle_->addObserver(this);
}

void SettingsScreenState::unmount()
{
    if (!mounted_)
        return;
    // Loads still waiting see this flag when they resume and drop their results. Values already
    // read stay, so a later mount shows them until fresh ones arrive.
    mounted_ = false;
    if (lifecycle_)
        lifecycle_->removeObserver(this);
    lifecycle_ = nullptr;
}

// Only the log-in item is read again on a resume; the other rows keep what mount loaded.
void SettingsScreenState::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    // A change made in the system's settings shows when the user comes back.
    if (state == runtime::AppLifecycleState::Resumed && mounted_)
        start(loadLaunchAtStartup(), QStringLiteral("Loading the log-in item failed: "));
}

QCoro::Task<> SettingsScreenState::loadPort()
{
    QPointer<SettingsScreenState> self(this);
    const std::optional<qint64> port = co_await parts().settings->serverPort();
    // self comes first in the test: if the page was destroyed during the wait, reading mounted_
    // would touch freed memory.
    if (!self || !mounted_)
        co_return;
    // Before the server's first successful start nothing is stored: no port to show yet.
    port_ = port ? QString::number(*port) : QStringLiteral("—");
    emit valuesChanged();
}

QCoro::Task<> SettingsScreenState::loadDeviceName()
{
    QPointer<SettingsScreenState> self(this);
    const QString name = co_await parts().settings->deviceName();
    if (!self || !mounted_)
        co_return;
    deviceName_ = name;
    emit valuesChanged();
}

QCoro::Task<> SettingsScreenState::loadLanguagePreference()
{
    QPointer<SettingsScreenState> self(this);
    const QString code = co_await parts().settings->languageCode();
    if (!self || !mounted_)
        co_return;
    languageCode_ = code;
    emit valuesChanged();
}

// Unlike the other loads this one has no co_await, so the object cannot go away halfway and no
// QPointer is needed.
QCoro::Task<> SettingsScreenState::loadAppVersion()
{
    QString text;
    try {
        const PackageInfo info = parts().packageInfo();
        // Version "1.4.0" with build "27" reads "1.4.0 (27)"; without a build number it is "1.4.0"
        // alone.
        text = info.buildNumber.isEmpty() ? info.version
                                          : info.version + QStringLiteral(" (") + info.buildNumber + QLatin1Char(')');
    } catch (...) {
        debugPrint(QStringLiteral("获取应用版本信息失败: ") + describeException(std::current_exception()));
        // A failure still sets a value, so the row does not stay on the loading text.
        text = QStringLiteral("Unknown");
    }
    if (!mounted_)
        co_return;
    version_ = text;
    emit valuesChanged();
}

QCoro::Task<> SettingsScreenState::loadLaunchAtStartup()
{
    QPointer<SettingsScreenState> self(this);
    LaunchAtStartupService* service = parts().launchAtStartup;
    const bool supported = co_await service->isSupported();
    // Without support launchAtStartup_ stays empty and launchAtStartupKnown stays false. mounted_
    // can wait until the second answer, because the next call uses only the local service pointer
    // and writes nothing to the page.
    if (!supported || !self)
        co_return;
    const bool enabled = co_await service->isEnabled();
    if (!self || !mounted_)
        co_return;
    launchAtStartup_ = enabled;
    emit launchAtStartupChanged();
}

void SettingsScreenState::setLaunchAtStartup(bool enabled)
{
    // The switch follows the tap without waiting for the host; applyLaunchAtStartup then
    // overwrites this value with the state the service reports.
    launchAtStartup_ = enabled;
    emit launchAtStartupChanged();
    start(applyLaunchAtStartup(enabled), QStringLiteral("设置开机自启动失败: "));
}

QCoro::Task<> SettingsScreenState::applyLaunchAtStartup(bool enabled)
{
    QPointer<SettingsScreenState> self(this);
    const bool state = co_await parts().launchAtStartup->setEnabled(enabled);
    if (!self || !mounted_)
        co_return;
    // The host's answer wins: a change it refused springs back.
    launchAtStartup_ = state;
    emit launchAtStartupChanged();
}

void SettingsScreenState::checkForUpdate()
{
    start(runUpdateCheck(), QStringLiteral("检查更新失败: "));
}

QCoro::Task<> SettingsScreenState::runUpdateCheck()
{
    QPointer<SettingsScreenState> self(this);
    const bool started = co_await parts().updater->checkForUpdates();
    // A true answer means the updater has taken the check over, so the page adds no message of its
    // own.
    if (started || !self || !mounted_)
        co_return;
    // This build's updater never checks: say how new versions reach this copy.
    emit alertRequested(QString(), updateSourceText(), texts().ok());
}

QString SettingsScreenState::updateSourceText() const
{
    // packageInfo may throw, here as in loadAppVersion; the exception is caught so that the user
    // still gets an answer to the tap.
    try {
        if (parts().packageInfo().installation == Installation::distributionPackage)
            return texts().updateCheckPackageManaged();
        return texts().updateCheckBuiltFromSource();
    } catch (...) {
        debugPrint(QStringLiteral("获取应用版本信息失败: ") + describeException(std::current_exception()));
    }
    // Without knowing how this copy was installed, only the check's failure is certain.
    return texts().updateCheckFailed();
}

QString SettingsScreenState::initialPortValue() const
{
    return QString::number(parts().networkConfig().initialPort());
}

QString SettingsScreenState::maxPortAttemptsValue() const
{
    return QString::number(parts().networkConfig().maxPortAttempts());
}

bool SettingsScreenState::savePortSettings(const QString& port, const QString& attempts)
{
    const std::optional<std::pair<int, int>> values = parsePortSettings(port, attempts);
    // Nothing has been written at this point, so an input error leaves both stored settings as
    // they were.
    if (!values) {
        emit alertRequested(texts().inputError(), texts().invalidPortOrAttempts(), texts().confirm());
        return false;
    }
    NetworkConfig& config = parts().networkConfig();
    // Both values were checked as a pair beforehand, so a bad attempt count cannot leave a new
    // port behind.
    config.setInitialPort(values->first);
    config.setMaxPortAttempts(values->second);
    emit alertRequested(QString(), texts().settingsSavedRestart(), texts().confirm());
    return true;
}

void SettingsScreenState::changeLanguage(const QString& code)
{
    start(applyLanguage(code), QStringLiteral("Changing the language failed: "));
}

// The code is taken by value because the coroutine uses it again after the wait, when a reference
// to the caller's string might no longer be valid.
QCoro::Task<> SettingsScreenState::applyLanguage(QString code)
{
    QPointer<SettingsScreenState> self(this);
    // Storing comes first: if it throws, neither the row nor the app's locale changes.
    co_await parts().settings->setLanguageCode(code);
    // mounted_ is deliberately not part of this test: a language chosen just before the page is
    // left still reaches the root view, as long as this object exists.
    if (!self)
        co_return;
    languageCode_ = code;
    emit valuesChanged();
    if (code == SettingsService::kSystemLanguage) {
        // localeRequested carries a bare language, so "zh_CN" is cut to "zh"; a name without an
        // underscore passes whole. languageCode_ keeps "system", so the row goes on showing the
        // system default and not the language found here.
        const QString language = parts().systemLocaleName().section(QLatin1Char('_'), 0, 0);
        emit localeRequested(language);
        debugPrint(QStringLiteral("Language changed to: system (") + language + QLatin1Char(')'));
        co_return;
    }
    emit localeRequested(code);
    debugPrint(QStringLiteral("Language changed to: ") + code);
}

void SettingsScreenState::openPrivacyPolicy(QQuickItem* context)
{
    // The address depends on the language of the texts in use, so it is worked out at each tap.
    const QString address = AppConfig::getPrivacyPolicyUrl(texts().localeName());
    // The view and the address are parameters, not captures, because the lambda object is gone
    // before the coroutine finishes. It does not use this page, so leaving the page does not
    // disturb it.
    startDetached([](QQuickItem* view, QString link) -> QCoro::Task<> {
        co_await UrlOpener::openOrAlert(view, std::move(link), std::nullopt, LaunchMode::inAppWebView);
    }(context, address), logger(), QStringLiteral("Opening the privacy page failed: "));
}

} // namespace tavlimo
