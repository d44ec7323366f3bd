/*
 * Keeps the application's settings in a preference store, supplies defaults for missing values and
 * works out which language to use. The constructor seeds the language choice once per preference
 * store; later changes go through the setters, which write first and then emit changed(). A
 * refused write becomes a PreferenceWriteError in the setter's task, so a caller sees it only by
 * awaiting that task. Store, locale and device name are passed in, and instance() binds them to
 * the running system.
 */
#include "app/core/services/settings_service.h"

#include "app/core/config/preference_write_error.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/utils/async.h"
#include "app/l10n/supported_locales.h"

#include <QLocale>

namespace tavlimo {

namespace {

QCoro::Task<QString> systemDeviceName()
{
    const QString name = co_await DeviceNameResolver::instance().getSystemDeviceName();
    co_return name;
}

} // namespace

const QStringList& SettingsService::supportedLanguages()
{
    static const QStringList languages { QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("ja"),
        QStringLiteral("ko"), QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("pt") };
    return languages;
}

SettingsService::LocaleSource SettingsService::LocaleSource::system()
{
    return LocaleSource {
        .localeName = [] { return QLocale::system().name(); },
        .primaryLocale =
            [] {
                const QLocale locale = QLocale::system();
                // The first entry is the user's preferred interface language, which can differ
                // from the regional format that name() reports; name() stands in when the list is
                // empty.
                return locale.uiLanguages().value(0, locale.name());
            },
    };
}

SettingsService::SettingsService(
    PreferenceStore& store, LocaleSource locale, DeviceNameProvider deviceName, QObject* parent)
    : QObject(parent)
    , store_(store)
    , locale_(std::move(locale))
    , deviceName_(std::move(deviceName))
{
    // The task contains no await and QCoro starts tasks eagerly, so the first-run values are
    // written before the constructor returns. A refused write is logged here and does not make
    // construction fail.
    startDetached(initializeLanguageSettings(), logger_, QStringLiteral("初始化语言设置失败: "));
}

SettingsService& SettingsService::instance()
{
    // Allocated once and not deleted, so no destructor runs for it at exit.
    static SettingsService* service
        = new SettingsService(PreferenceStore::instance(), LocaleSource::system(), &systemDeviceName);
    return *service;
}

QCoro::Task<> SettingsService::initializeLanguageSettings()
{
    if (store_.getBool(kLanguageInitializedKey).value_or(false))
        co_return;
    // The flag goes last: if writing the code throws, the flag stays unset and the next start
    // tries again. Plain store() is used, so seeding emits no changed().
    store(kLanguageCodeKey, firstRunLanguage());
    store(kLanguageInitializedKey, true);
}

QString SettingsService::firstRunLanguage() const
{
    // Only an exact "zh" picks Chinese: "zh-Hans_CN" stays "system", which the primary locale
    // then resolves.
    try {
        const QString name = locale_.localeName ? locale_.localeName() : QString();
        return name.split(QLatin1Char('_')).value(0) == QLatin1String("zh") ? QStringLiteral("zh") : kSystemLanguage;
    } catch (...) {
        return kSystemLanguage;
    }
}

void SettingsService::store(const QString& key, const QVariant& value)
{
    if (!store_.setValue(key, value))
        throw PreferenceWriteError(key);
}

void SettingsService::storeAndNotify(const QString& key, const QVariant& value)
{
    // Throws when the write is refused, so listeners are not told of a value that was not saved.
    // Writing the same value again still notifies them.
    store(key, value);
    emit changed();
}

QCoro::Task<QString> SettingsService::languageCode()
{
    co_return store_.getString(kLanguageCodeKey).value_or(kSystemLanguage);
}

QCoro::Task<> SettingsService::setLanguageCode(QString code)
{
    storeAndNotify(kLanguageCodeKey, code);
    co_return;
}

QCoro::Task<QString> SettingsService::effectiveLanguageCode()
{
    // A stored code the application does not speak ("it", or anything a hand-edited preference
    // file holds) means English, as it does for the root view.
    const QString code = co_await languageCode();
    if (code != kSystemLanguage)
        co_return SupportedLocales::resolve(code);
    // QLocale maps withdrawn codes to their replacements ("iw" reads as Hebrew, "he") and "C" or
    // "POSIX" to the C locale, whose code "C" is no language.
    const QString primary = locale_.primaryLocale ? locale_.primaryLocale() : QString();
    // Going through QLocale reduces the tag to its language: "pt-BR" becomes "pt" and "zh-Hans-CN"
    // becomes "zh", the form supportedLanguages() uses.
    co_return SupportedLocales::resolve(QLocale::languageToCode(QLocale(primary).language()));
}

QCoro::Task<bool> SettingsService::connectionVerificationEnabled()
{
    // On unless a stored false says otherwise, so a fresh installation verifies connections.
    co_return store_.getBool(kConnectionVerificationKey).value_or(true);
}

QCoro::Task<bool> SettingsService::accountAutoConnect()
{
    co_return store_.getBool(kAccountAutoConnectKey).value_or(true);
}

QCoro::Task<> SettingsService::setAccountAutoConnect(bool enabled)
{
    storeAndNotify(kAccountAutoConnectKey, enabled);
    co_return;
}

// Has no default of its own: an empty optional tells the caller that no port is stored.
QCoro::Task<std::optional<qint64>> SettingsService::serverPort() { co_return store_.getInt(kServerPortKey); }

QCoro::Task<> SettingsService::setServerPort(qint64 port)
{
    storeAndNotify(kServerPortKey, port);
    co_return;
}

QCoro::Task<QString> SettingsService::deviceName() { co_return co_await deviceName_(); }

} // namespace tavlimo
