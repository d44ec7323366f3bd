#pragma once

#include "app/core/platform/app_binding.h"
#include "app/features/common/screen_services.h"
#include "app/features/common/screen_state.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// The state of the settings page: it owns no setting. Every value is loaded afresh from the
// core's services each time the page is created and written straight back to them; the page
// only remembers what it last read so that the rows can show it.
class SettingsScreenState : public ScreenState, private LifecycleObserver {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceNameText READ deviceNameText NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QString portText READ portText NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QString versionText READ versionText NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QString languageName READ languageName NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool launchAtStartupKnown READ launchAtStartupKnown NOTIFY launchAtStartupChanged FINAL)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup NOTIFY launchAtStartupChanged FINAL)
public:
    struct LanguageNames {
        QString native;
        QString english;
    };
    static constexpr int kMaxPort = 65535;
    static constexpr int kMaxPortAttempts = 100;

    explicit SettingsScreenState(QObject* parent = nullptr);
    ~SettingsScreenState() override;

    QString deviceNameText() const;
    QString portText() const;
    QString versionText() const;
    // The native name of the stored language; the localized "system default" for "system".
    QString languageName() const;
    // The stored language code, "system" while it is not yet known.
    QString selectedLanguage() const { return languageCode_.value_or(QStringLiteral("system")); }
    // The popup's entries: "system" first, then the eight languages; each a map of "code",
    // "name", "englishName" (empty when equal to the name), "badge" (empty for "system") and
    // "selected".
    QVariantList languageOptions() const;
    bool launchAtStartupKnown() const { return launchAtStartup_.has_value(); }
    bool launchAtStartup() const { return launchAtStartup_.value_or(false); }

    // The row of a code: its native and English names, or its upper-case form as both.
    static LanguageNames languageNames(const QString& code);
    // The port and the number of attempts when both are whole numbers in range.
    static std::optional<std::pair<int, int>> parsePortSettings(const QString& port, const QString& attempts);

    // The page is shown: the five loads start side by side and resumes are followed.
    Q_INVOKABLE void mount();
    // The page is gone: results that arrive later are dropped.
    Q_INVOKABLE void unmount();
    bool mounted() const { return mounted_; }

    // The port dialog's two fields as they open.
    Q_INVOKABLE QString initialPortValue() const;
    Q_INVOKABLE QString maxPortAttemptsValue() const;
    // The dialog's save: true when the values were valid and saved (the dialog then closes).
    Q_INVOKABLE bool savePortSettings(const QString& port, const QString& attempts);
    Q_INVOKABLE void setLaunchAtStartup(bool enabled);
    Q_INVOKABLE void checkForUpdate();
    Q_INVOKABLE void changeLanguage(const QString& code);
    Q_INVOKABLE void openPrivacyPolicy(QQuickItem* context);

signals:
    void valuesChanged();
    void launchAtStartupChanged();
    // An alert with one button; an empty title shows the text alone.
    void alertRequested(const QString& title, const QString& text, const QString& button);
    // The root view's locale switch, with a bare language code.
    void localeRequested(const QString& language);

private:
    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;
    QCoro::Task<> loadPort();
    QCoro::Task<> loadDeviceName();
    QCoro::Task<> loadLanguagePreference();
    QCoro::Task<> loadAppVersion();
    QCoro::Task<> loadLaunchAtStartup();
    QCoro::Task<> applyLaunchAtStartup(bool enabled);
    QCoro::Task<> runUpdateCheck();
    // How new versions reach this copy, as the answer to a check the host cannot make.
    QString updateSourceText() const;
    QCoro::Task<> applyLanguage(QString code);
    void start(QCoro::Task<> task, const QString& failurePrefix);
    const ScreenServices::Parts& parts() const;

    bool mounted_ = false;
    // The announcer this page listens to while it is shown.
    AppBinding* lifecycle_ = nullptr;
    std::optional<QString> deviceName_;
    std::optional<QString> port_;
    std::optional<QString> version_;
    std::optional<QString> languageCode_;
    std::optional<bool> launchAtStartup_;
};

} // namespace tavlimo
