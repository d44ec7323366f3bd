#pragma once

#include "app/core/platform/package_info.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

namespace clipboard {
class ClipboardController;
}

class AccountSessionWatcher;
class AppBinding;
class Clock;
class CryptoService;
class DiscoveryService;
class FileDialogs;
class FileLauncher;
class FileManagerService;
class FileTransfers;
class LanServerStatus;
class LaunchAtStartupService;
class MacosUpdater;
class MessageStoreService;
class NetworkConfig;
class OrvantaAccountSession;
class OrvantaAppIcons;
class OrvantaAppsDirectory;
class SettingsService;
class TrustedDeviceService;
class UnreadMessageService;

// The services the screens reach: the process-wide ones in the program (start-up wires them),
// parts a test builds in a screen test. The root view hands it to the home shell, which hands
// it to every page it creates; each page's state takes what it needs.
class ScreenServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the root view")
    Q_MOC_INCLUDE("app/features/account/account_session_watcher.h")
    Q_PROPERTY(tavlimo::AccountSessionWatcher* sessionWatcher READ sessionWatcher CONSTANT FINAL)
public:
    struct Parts {
        Clock* clock = nullptr;
        DiscoveryService* registry = nullptr;
        MessageStoreService* messages = nullptr;
        UnreadMessageService* unread = nullptr;
        TrustedDeviceService* trustedDevices = nullptr;
        CryptoService* crypto = nullptr;
        LanServerStatus* server = nullptr;
        // The device's local IPv4 addresses, best first.
        std::function<QCoro::Task<QStringList>()> localAddresses;
        // Puts plain text on the system clipboard; raises when that fails.
        std::function<QCoro::Task<>(QString text)> copyText;
        FileTransfers* transfers = nullptr;
        // The index of sent and received files.
        FileManagerService* fileIndex = nullptr;
        FileDialogs* fileDialogs = nullptr;
        FileLauncher* fileLauncher = nullptr;
        // Telemetry of a text the user sent: its length in UTF-16 code units.
        std::function<void(qsizetype length)> trackSendText;

        // The settings page and the pages behind it.
        SettingsService* settings = nullptr;
        // The network configuration, loaded by start-up before any page exists.
        std::function<NetworkConfig&()> networkConfig;
        LaunchAtStartupService* launchAtStartup = nullptr;
        MacosUpdater* updater = nullptr;
        // The running package; raises when the platform cannot tell.
        std::function<PackageInfo()> packageInfo;
        // The platform's locale name ("en_US"), and the operating system's name and version text.
        std::function<QString()> systemLocaleName;
        std::function<QString()> systemName;
        std::function<QString()> systemVersion;
        // Where the application's resumes are announced; none where nothing announces them.
        AppBinding* lifecycle = nullptr;
        OrvantaAppsDirectory* appDirectory = nullptr;
        OrvantaAppIcons* appIcons = nullptr;
        // The maker app list's analytics events; either may be empty.
        std::function<void(QString position)> promoImpression;
        std::function<void(QString appId, QString position)> promoTap;

        // The account pages: the one account session, the watcher of its unexpected sign-outs
        // and the stored auto-connect setting (settings).
        OrvantaAccountSession* account = nullptr;
        AccountSessionWatcher* sessionWatcher = nullptr;
        // Same-account peering follows the auto-connect switch: off stops it, on starts it when
        // signed in.
        std::function<QCoro::Task<>(bool enabled)> autoConnectToggled;
        // The sign-in analytics event: the failure's kind (none on success) and the ok flag.
        std::function<void(std::optional<QString> errorKind, bool success)> loginResult;
        // The one clipboard controller the clipboard screens show.
        clipboard::ClipboardController* clipboard = nullptr;
        // The desktop notification of a clipboard security notice; never raises.
        std::function<QCoro::Task<>(QString body, QString title)> clipboardSecurityNotification;
    };

    explicit ScreenServices(Parts parts, QObject* parent = nullptr) : QObject(parent), parts_(std::move(parts)) {}

    const Parts& parts() const { return parts_; }
    Clock& clock() const { return *parts_.clock; }
    AccountSessionWatcher* sessionWatcher() const { return parts_.sessionWatcher; }

private:
    Parts parts_;
};

} // namespace tavlimo
