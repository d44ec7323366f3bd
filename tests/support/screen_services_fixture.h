#pragma once

// The services the screens reach, built for a screen test: the real registry of connected
// devices, message store, unread counts, crypto service, trust store, settings, network
// configuration and maker app directory over in-memory stores, the real log-in item and updater
// clients over host channels the test answers, a server whose state the test sets, local
// addresses and a clipboard it controls, all on a virtual clock; the account session over the
// local account service with its own.

#include "app/core/config/network_config.h"
#include "app/core/models/device_model.h"
#include "app/core/platform/file_dialogs.h"
#include "app/core/platform/file_launcher.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/file_manager_service.h"
#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_updater.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/features/common/file_transfers.h"
#include "app/core/platform/app_binding.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/account/account_session_watcher.h"
#include "app/features/common/screen_services.h"
#include "tests/support/account_session_rig.h"
#include "app/features/orvanta_apps/orvanta_app_icons.h"
#include "app/features/orvanta_apps/orvanta_apps_directory.h"
#include "runtime/binary_messenger.h"
#include "tests/support/fake_host_channels.h"
#include "tests/support/virtual_clock.h"

#include <QStringList>
#include <QTemporaryDir>

#include <coroutine>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavlimo::test {

// A server that does what the test says: its state, address, port and last error; it records
// the messages sent to devices and takes them when `accepts` is set.
class FakeLanServerStatus final : public LanServerStatus {
    Q_OBJECT
public:
    bool isRunning() const override { return state == ServerState::running; }
    bool isWaitingForNetwork() const override { return state == ServerState::waitingForNetwork; }
    std::optional<QString> serverIp() const override { return ip; }
    int port() const override { return boundPort; }
    std::optional<QString> lastErrorMessage() const override { return errorMessage; }
    QCoro::Task<> restart() override;
    QString deviceId() const override { return QStringLiteral("server_own"); }
    bool sendToDevice(const QString& deviceId, const Json& message) override;

    // Changes the state and announces it.
    void publish(ServerState next);

    ServerState state = ServerState::running;
    std::optional<QString> ip;
    int boundPort = 5151;
    std::optional<QString> errorMessage;
    int restarts = 0;
    bool accepts = true;
    std::vector<std::pair<QString, Json>> sent;
};

// An engine that records what the chat asks of it. A send waits until the test finishes it
// (`finishSend`), as the real engine's send lasts as long as its transfer.
class FakeFileTransfers final : public FileTransfers {
    Q_OBJECT
public:
    QCoro::Task<> sendFile(QString path, QString deviceId) override;
    void cancelTransfer(const QString& transferId) override { cancelled << transferId; }
    void cancelPreparing(const QString& transferId, bool webDevice) override
    {
        cancelledPreparations.emplace_back(transferId, webDevice);
    }

    // Ends the oldest running send, with an error when `error` is given.
    void finishSend(std::optional<QString> error = std::nullopt);
    void publishProgress(const QString& transferId, double value) { emit progress(transferId, value); }
    int running() const { return int(sends.size()) - finished_; }

    // (path, device) of every send, in the order they were handed over.
    std::vector<std::pair<QString, QString>> sends;
    QStringList cancelled;
    std::vector<std::pair<QString, bool>> cancelledPreparations;

private:
    // What a send waits on: the end of the `send`-th send. It refers to the engine, so a copy
    // of it made by the task still resumes.
    struct SendEnd {
        FakeFileTransfers* transfers;
        int send;
        bool await_ready() const noexcept { return transfers->finished_ >= send; }
        void await_suspend(std::coroutine_handle<> handle) const;
        void await_resume() const noexcept {}
    };

    int finished_ = 0;
    std::optional<QString> error_;
    std::vector<std::pair<int, std::coroutine_handle<>>> waiting_;
};

// How a test device looks when it connects.
struct TestDevice {
    QString id;
    QString name;
    bool connected = true;
    bool validated = true;
    bool web = true;
    QString ip = QStringLiteral("192.168.1.40");
    QString deviceType = QStringLiteral("web");
    std::optional<QDateTime> lastSeen;
    bool accountVerified = false;
};

class ScreenServicesFixture {
public:
    // The clipboard screens show `clipboard` when a test gives one.
    explicit ScreenServicesFixture(clipboard::ClipboardController* clipboard = nullptr);

    ScreenServices* services() { return &services_; }

    // Registers (or updates) the device in the registry and lets its announcement through.
    void put(const TestDevice& device);
    // A text from the device to this device, through the message store.
    void receiveText(const QString& deviceId, const QString& messageId);
    // Lets queued announcements and after-frame steps run.
    void settle();

    VirtualClock clock;
    DiscoveryService registry{clock};
    FakeLanServerStatus server;
    MessageStoreService messages{[this] { return server.deviceId(); }, {}};
    UnreadMessageService unread;
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    CryptoService crypto{keychain, preferences, clock};
    TrustedDeviceService trustedDevices{preferences, crypto, clock};
    QStringList addresses{QStringLiteral("192.168.1.23"), QStringLiteral("10.0.0.5")};
    bool addressesFail = false;
    QStringList copied;
    bool copyFails = false;
    FakeFileTransfers transfers;
    // The documents folder with the sent-files and received-files folders of the index.
    QTemporaryDir documents;
    FileManagerService fileIndex;
    MemoryFileDialogs dialogs;
    MemoryFileLauncher launcher;
    std::vector<qsizetype> trackedTexts;

    // A file of `bytes` bytes under the sent-files (or received-files) folder, in a transfer
    // folder of its own; its path.
    QString storeFile(bool sent, const QString& transfer, const QString& name, const QByteArray& bytes);
    QString sentFolder() const;
    QString receivedFolder() const;

    // The account session over the local account service, and its watcher.
    AccountSessionRig account;
    AccountSessionWatcher sessionWatcher{account.session()};
    // What the auto-connect switch asked of the same-account peering, in order.
    std::vector<bool> autoConnectToggles;
    // The sign-in analytics events: the failure's kind (none on success) and the ok flag.
    std::vector<std::pair<std::optional<QString>, bool>> loginResults;
    // The clipboard security notifications shown: title and body.
    std::vector<std::pair<QString, QString>> clipboardNotifications;
    // The host announces a lifecycle change of the application.
    void announce(runtime::AppLifecycleState state);

    std::pair<std::unique_ptr<runtime::BinaryMessenger>, std::unique_ptr<runtime::BinaryMessenger>> channels =
        runtime::BinaryMessenger::createPair();
    FakeHostChannels host{channels.first.get()};
    AppBinding binding{channels.second.get()};
    LaunchAtStartupService launchAtStartup{channels.second.get(), preferences};
    MacosUpdater updater{channels.second.get()};
    SettingsService settings;
    NetworkConfig network{preferences};
    PackageInfo package{QStringLiteral("1.0.0"), QString()};
    QString systemLocaleName = QStringLiteral("en_US");
    QTemporaryDir supportFolder;
    // No app-directory service answers: the directory stays with its built-in list.
    OrvantaAppsDirectory appDirectory{preferences, clock, {QStringLiteral("https://127.0.0.1:1")}};
    OrvantaAppIcons appIcons{preferences, clock, {supportFolder.path(), QStringLiteral("orvanta.app")}};
    QStringList promoEvents;

private:
    ScreenServices services_;
};

} // namespace tavlimo::test
