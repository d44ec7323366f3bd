#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The application's localised texts: one property (or invokable, for texts with arguments) per
// message key. One subclass per language; a language is added by a subclass and one line in
// lookup(), never by touching callers.
class AppLocalizations : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("message tables come from the root view")
    Q_PROPERTY(QString localeName READ localeName CONSTANT FINAL)
    Q_PROPERTY(QString error READ error CONSTANT FINAL)
    Q_PROPERTY(QString ok READ ok CONSTANT FINAL)
    Q_PROPERTY(QString unableToOpenLink READ unableToOpenLink CONSTANT FINAL)
    Q_PROPERTY(QString unableToLaunchEmailApp READ unableToLaunchEmailApp CONSTANT FINAL)
    Q_PROPERTY(QString clipboardTitle READ clipboardTitle CONSTANT FINAL)
    Q_PROPERTY(QString connectionVerification READ connectionVerification CONSTANT FINAL)
    Q_PROPERTY(QString verifyingNewDeviceConnection READ verifyingNewDeviceConnection CONSTANT FINAL)
    Q_PROPERTY(QString enterVerificationCodeOnWeb READ enterVerificationCodeOnWeb CONSTANT FINAL)
    Q_PROPERTY(QString rejectConnection READ rejectConnection CONSTANT FINAL)
    Q_PROPERTY(QString encryptionUnavailable READ encryptionUnavailable CONSTANT FINAL)
public:
    // The languages the application speaks, in the order of preference for resolution.
    static const QStringList& supportedLanguages();
    // The table of a language code; English for any code without a table of its own.
    static const AppLocalizations& lookup(const QString& languageCode);
    // The table of the locale that the root view set on the context's window, or nullptr when
    // the context is not inside the root view (or is null).
    static const AppLocalizations* of(const QObject* context);
    // The name of the window property that carries the root view's locale.
    static constexpr char localeProperty[] = "tavlimoLocale";

    virtual QString localeName() const = 0;
    virtual QString error() const = 0;
    virtual QString ok() const = 0;
    virtual QString unableToOpenLink() const = 0;
    virtual QString unableToLaunchEmailApp() const = 0;
    virtual QString clipboardTitle() const = 0;
    virtual QString connectionVerification() const = 0;
    virtual QString verifyingNewDeviceConnection() const = 0;
    Q_INVOKABLE virtual QString verifyingMultipleDevicesConnection(const QString& count) const = 0;
    virtual QString enterVerificationCodeOnWeb() const = 0;
    virtual QString rejectConnection() const = 0;
    Q_INVOKABLE virtual QString rejectRemainingConnections(const QString& count) const = 0;
    // The window's notice while the device holds no keys (its keyring could not be read).
    virtual QString encryptionUnavailable() const = 0;

    // The support address that the contact page offers; texts that name it insert it.
    static QString supportEmail();
};

} // namespace tavlimo
