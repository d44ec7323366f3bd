#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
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
    Q_PROPERTY(QString cancel READ cancel CONSTANT FINAL)
    Q_PROPERTY(QString delete READ deleteText CONSTANT FINAL)
    Q_PROPERTY(QString refresh READ refresh CONSTANT FINAL)
    Q_PROPERTY(QString devicesTab READ devicesTab CONSTANT FINAL)
    Q_PROPERTY(QString connection READ connection CONSTANT FINAL)
    Q_PROPERTY(QString clipboardTab READ clipboardTab CONSTANT FINAL)
    Q_PROPERTY(QString fileManagerTab READ fileManagerTab CONSTANT FINAL)
    Q_PROPERTY(QString settings READ settings CONSTANT FINAL)
    Q_PROPERTY(QString fileManager READ fileManager CONSTANT FINAL)
    Q_PROPERTY(QString accountSameAccountDevice READ accountSameAccountDevice CONSTANT FINAL)
    Q_PROPERTY(QString availableDevices READ availableDevices CONSTANT FINAL)
    Q_PROPERTY(QString connectDeviceToStart READ connectDeviceToStart CONSTANT FINAL)
    Q_PROPERTY(QString connectDeviceToStartHint READ connectDeviceToStartHint CONSTANT FINAL)
    Q_PROPERTY(QString connectNewDevice READ connectNewDevice CONSTANT FINAL)
    Q_PROPERTY(QString deviceDisconnected READ deviceDisconnected CONSTANT FINAL)
    Q_PROPERTY(QString deviceHistoryDeleted READ deviceHistoryDeleted CONSTANT FINAL)
    Q_PROPERTY(QString deviceList READ deviceList CONSTANT FINAL)
    Q_PROPERTY(QString deviceOfflineMessage READ deviceOfflineMessage CONSTANT FINAL)
    Q_PROPERTY(QString disconnect READ disconnect CONSTANT FINAL)
    Q_PROPERTY(QString noDevicesDiscovered READ noDevicesDiscovered CONSTANT FINAL)
    Q_PROPERTY(QString offline READ offline CONSTANT FINAL)
    Q_PROPERTY(QString onlineBadge READ onlineBadge CONSTANT FINAL)
    Q_PROPERTY(QString selectDeviceToChat READ selectDeviceToChat CONSTANT FINAL)
    Q_PROPERTY(QString selectDeviceToChatHint READ selectDeviceToChatHint CONSTANT FINAL)
    Q_PROPERTY(QString unverified READ unverified CONSTANT FINAL)
    Q_PROPERTY(QString addressCopied READ addressCopied CONSTANT FINAL)
    Q_PROPERTY(QString connectHotspotHelp READ connectHotspotHelp CONSTANT FINAL)
    Q_PROPERTY(QString connectHotspotTitle READ connectHotspotTitle CONSTANT FINAL)
    Q_PROPERTY(QString connectStep1 READ connectStep1 CONSTANT FINAL)
    Q_PROPERTY(QString connectStep2 READ connectStep2 CONSTANT FINAL)
    Q_PROPERTY(QString connectionInfoTitle READ connectionInfoTitle CONSTANT FINAL)
    Q_PROPERTY(QString copyFailed READ copyFailed CONSTANT FINAL)
    Q_PROPERTY(QString gettingAddress READ gettingAddress CONSTANT FINAL)
    Q_PROPERTY(QString hideErrorDetails READ hideErrorDetails CONSTANT FINAL)
    Q_PROPERTY(QString otherAddressesLabel READ otherAddressesLabel CONSTANT FINAL)
    Q_PROPERTY(QString primaryAddressLabel READ primaryAddressLabel CONSTANT FINAL)
    Q_PROPERTY(QString restart READ restart CONSTANT FINAL)
    Q_PROPERTY(QString running READ running CONSTANT FINAL)
    Q_PROPERTY(QString serverError READ serverError CONSTANT FINAL)
    Q_PROPERTY(QString serverErrorDetails READ serverErrorDetails CONSTANT FINAL)
    Q_PROPERTY(QString serverStarting READ serverStarting CONSTANT FINAL)
    Q_PROPERTY(QString serverStopped READ serverStopped CONSTANT FINAL)
    Q_PROPERTY(QString serverStopping READ serverStopping CONSTANT FINAL)
    Q_PROPERTY(QString showErrorDetails READ showErrorDetails CONSTANT FINAL)
    Q_PROPERTY(QString stopped READ stopped CONSTANT FINAL)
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
    virtual QString cancel() const = 0;
    virtual QString deleteText() const = 0;
    virtual QString refresh() const = 0;
    virtual QString devicesTab() const = 0;
    virtual QString connection() const = 0;
    virtual QString clipboardTab() const = 0;
    virtual QString fileManagerTab() const = 0;
    virtual QString settings() const = 0;
    virtual QString fileManager() const = 0;
    virtual QString accountSameAccountDevice() const = 0;
    virtual QString availableDevices() const = 0;
    virtual QString connectDeviceToStart() const = 0;
    virtual QString connectDeviceToStartHint() const = 0;
    virtual QString connectNewDevice() const = 0;
    virtual QString deviceDisconnected() const = 0;
    virtual QString deviceHistoryDeleted() const = 0;
    virtual QString deviceList() const = 0;
    virtual QString deviceOfflineMessage() const = 0;
    virtual QString disconnect() const = 0;
    virtual QString noDevicesDiscovered() const = 0;
    virtual QString offline() const = 0;
    virtual QString onlineBadge() const = 0;
    virtual QString selectDeviceToChat() const = 0;
    virtual QString selectDeviceToChatHint() const = 0;
    virtual QString unverified() const = 0;
    virtual QString addressCopied() const = 0;
    virtual QString connectHotspotHelp() const = 0;
    virtual QString connectHotspotTitle() const = 0;
    virtual QString connectStep1() const = 0;
    virtual QString connectStep2() const = 0;
    virtual QString connectionInfoTitle() const = 0;
    virtual QString copyFailed() const = 0;
    virtual QString gettingAddress() const = 0;
    virtual QString hideErrorDetails() const = 0;
    virtual QString otherAddressesLabel() const = 0;
    virtual QString primaryAddressLabel() const = 0;
    virtual QString restart() const = 0;
    virtual QString running() const = 0;
    virtual QString serverError() const = 0;
    virtual QString serverErrorDetails() const = 0;
    virtual QString serverStarting() const = 0;
    virtual QString serverStopped() const = 0;
    virtual QString serverStopping() const = 0;
    virtual QString showErrorDetails() const = 0;
    virtual QString stopped() const = 0;
    Q_INVOKABLE virtual QString deleteDeviceHistoryConfirm(const QVariant& device) const = 0;
    Q_INVOKABLE virtual QString disconnectConfirm(const QVariant& device) const = 0;
    Q_INVOKABLE virtual QString serverStatusPort(const QString& status, const QString& port) const = 0;

    // The support address that the contact page offers; texts that name it insert it.
    static QString supportEmail();
};

} // namespace tavlimo
