#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

// The user's settings in the preference store: interface language, connection verification,
// account auto-connect and the last port the LAN server bound. Emits changed() after each change
// it stores.
class SettingsService : public QObject {
    Q_OBJECT

public:
    static inline const QString kLanguageCodeKey = QStringLiteral("language_code");
    static inline const QString kLanguageInitializedKey = QStringLiteral("language_initialized");
    static inline const QString kConnectionVerificationKey = QStringLiteral("connection_verification");
    static inline const QString kAccountAutoConnectKey = QStringLiteral("account_auto_connect");
    static inline const QString kServerPortKey = QStringLiteral("server_port");
    static inline const QString kSystemLanguage = QStringLiteral("system");

    // The interface languages, in the order the language picker lists them.
    static const QStringList& supportedLanguages();

    // What the platform says about its language; replaceable so tests can pose as any system.
    struct LocaleSource {
        // The locale name as the platform writes it ("zh_CN", "zh-Hans_CN", "en_US").
        std::function<QString()> localeName;
        // The user's first preferred locale ("zh-Hans-CN", "it-IT").
        std::function<QString()> primaryLocale;

        static LocaleSource system();
    };
    using DeviceNameProvider = std::function<QCoro::Task<QString>()>;

    // Makes the first-run language decision at once when it was never made.
    SettingsService(
        PreferenceStore& store, LocaleSource locale, DeviceNameProvider deviceName, QObject* parent = nullptr);

    static SettingsService& instance();

    // The stored language code, "system" when none is stored.
    QCoro::Task<QString> languageCode();
    QCoro::Task<> setLanguageCode(QString code);
    // The language actually meant: a stored code's language, or for "system" the primary
    // locale's language, when the application speaks it; "en" for every other one.
    QCoro::Task<QString> effectiveLanguageCode();

    QCoro::Task<bool> connectionVerificationEnabled();
    QCoro::Task<bool> accountAutoConnect();
    QCoro::Task<> setAccountAutoConnect(bool enabled);

    QCoro::Task<std::optional<qint64>> serverPort();
    QCoro::Task<> setServerPort(qint64 port);

    // This machine's display name; never stored.
    QCoro::Task<QString> deviceName();

signals:
    void changed();

private:
    QCoro::Task<> initializeLanguageSettings();
    QString firstRunLanguage() const;
    void store(const QString& key, const QVariant& value);
    // Listeners hear of a change only once it is stored.
    void storeAndNotify(const QString& key, const QVariant& value);

    PreferenceStore& store_;
    LocaleSource locale_;
    DeviceNameProvider deviceName_;
    Logger logger_ { QStringLiteral("SettingsService") };
};

} // namespace tavlimo
