#pragma once

#include "app/l10n/app_localizations.h"

namespace tavlimo {

class AppLocalizationsEn final : public AppLocalizations {
    Q_OBJECT
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString error() const override { return QStringLiteral("Error"); }
    QString ok() const override { return QStringLiteral("OK"); }
    QString unableToOpenLink() const override
    {
        return QStringLiteral("Couldn't open the link. Please try again later.");
    }
    QString unableToLaunchEmailApp() const override
    {
        return QStringLiteral("Unable to launch email application. Please send email manually to ") + supportEmail();
    }
    QString clipboardTitle() const override { return QStringLiteral("Clipboard sync"); }
    QString connectionVerification() const override { return QStringLiteral("Connection Verification"); }
    QString verifyingNewDeviceConnection() const override
    {
        return QStringLiteral("A new device is trying to connect, please confirm the verification code:");
    }
    QString verifyingMultipleDevicesConnection(const QString& count) const override
    {
        return count + QStringLiteral(" devices are trying to connect, please confirm the verification code:");
    }
    QString enterVerificationCodeOnWeb() const override
    {
        return QStringLiteral("Please enter this verification code on the web client to complete the connection");
    }
    QString rejectConnection() const override { return QStringLiteral("Reject connection"); }
    QString rejectRemainingConnections(const QString& count) const override
    {
        return QStringLiteral("Reject remaining ") + count + QStringLiteral(" connections");
    }
    QString cancel() const override { return QStringLiteral("Cancel"); }
    QString deleteText() const override { return QStringLiteral("Delete"); }
    QString refresh() const override { return QStringLiteral("Refresh"); }
    QString devicesTab() const override { return QStringLiteral("Device"); }
    QString connection() const override { return QStringLiteral("Connection"); }
    QString clipboardTab() const override { return QStringLiteral("Clipboard"); }
    QString fileManagerTab() const override { return QStringLiteral("Files"); }
    QString settings() const override { return QStringLiteral("Settings"); }
    QString fileManager() const override { return QStringLiteral("File Manager"); }
    QString accountSameAccountDevice() const override { return QStringLiteral("Same-account device"); }
    QString availableDevices() const override { return QStringLiteral("Available Devices"); }
    QString connectDeviceToStart() const override { return QStringLiteral("Connect a device to get started"); }
    QString connectDeviceToStartHint() const override { return QStringLiteral("On another device, open the address shown on the Connection page, or scan its QR code."); }
    QString connectNewDevice() const override { return QStringLiteral("Connect New Device"); }
    QString deviceDisconnected() const override { return QStringLiteral("Device disconnected"); }
    QString deviceHistoryDeleted() const override { return QStringLiteral("Device history deleted"); }
    QString deviceList() const override { return QStringLiteral("Device List"); }
    QString deviceOfflineMessage() const override { return QStringLiteral("Please ensure devices are on the same network, and pull down to refresh"); }
    QString disconnect() const override { return QStringLiteral("Disconnect"); }
    QString noDevicesDiscovered() const override { return QStringLiteral("No devices discovered"); }
    QString offline() const override { return QStringLiteral("Offline"); }
    QString onlineBadge() const override { return QStringLiteral("Online"); }
    QString selectDeviceToChat() const override { return QStringLiteral("Select a device to start chatting"); }
    QString selectDeviceToChatHint() const override { return QStringLiteral("Pick a device on the left, or connect a new one."); }
    QString unverified() const override { return QStringLiteral("unverified"); }
    QString addressCopied() const override { return QStringLiteral("Address copied"); }
    QString connectHotspotHelp() const override { return QStringLiteral("Turn on a hotspot on this device and connect the other device to it, then follow the steps above."); }
    QString connectHotspotTitle() const override { return QStringLiteral("No shared Wi-Fi?"); }
    QString connectStep1() const override { return QStringLiteral("Put both devices on the same Wi-Fi"); }
    QString connectStep2() const override { return QStringLiteral("Scan the QR code or open the address in a browser"); }
    QString connectionInfoTitle() const override { return QStringLiteral("Connection Info"); }
    QString copyFailed() const override { return QStringLiteral("Copy failed"); }
    QString gettingAddress() const override { return QStringLiteral("Getting address..."); }
    QString hideErrorDetails() const override { return QStringLiteral("Hide Details"); }
    QString otherAddressesLabel() const override { return QStringLiteral("Other Available Addresses"); }
    QString primaryAddressLabel() const override { return QStringLiteral("Primary Address"); }
    QString restart() const override { return QStringLiteral("Restart"); }
    QString running() const override { return QStringLiteral("Running"); }
    QString serverError() const override { return QStringLiteral("Server Error"); }
    QString serverErrorDetails() const override { return QStringLiteral("Error Details"); }
    QString serverStarting() const override { return QStringLiteral("Server Starting..."); }
    QString serverStopped() const override { return QStringLiteral("Server Not Running"); }
    QString serverStopping() const override { return QStringLiteral("Server Stopping..."); }
    QString showErrorDetails() const override { return QStringLiteral("Show Details"); }
    QString stopped() const override { return QStringLiteral("Stopped"); }
    QString deleteDeviceHistoryConfirm(const QVariant& device) const override
    {
        return QStringLiteral("Delete device history for \"") + device.toString()
               + QStringLiteral("\"? This removes all messages from this device. The pairing is kept — you can revoke it "
                                "in Trusted Devices.");
    }
    QString disconnectConfirm(const QVariant& device) const override
    {
        return QStringLiteral("Are you sure you want to disconnect from device \"") + device.toString()
               + QStringLiteral("\"?");
    }
    QString serverStatusPort(const QString& status, const QString& port) const override
    {
        return status + QStringLiteral(" · Port ") + port;
    }
};

} // namespace tavlimo
