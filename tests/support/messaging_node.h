#pragma once

// One complete device for messaging tests: the real LAN server on 127.0.0.1 (HTTP, web assets,
// WebSocket entry, registry, device manager) with real admission, the inbound pipeline, the
// envelope intake, outbound sending, the message store and the file-transfer engine with its
// folders under the node's own folder, on the real key service and trusted-device store over
// in-memory keychain and preferences. Only settings and the account session are admission's
// fakes. Two nodes in one test, or one per process, are two devices.

#include "app/core/platform/connectivity_source.h"
#include "app/core/platform/desktop_notifier.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/background_transfer_manager.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/file_service/file_service.h"
#include "app/core/services/file_service/server_transfer_link.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/lan_server_pipeline.h"
#include "app/core/services/web_server_service.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/path_manager.h"
#include "runtime/binary_messenger.h"
#include "tests/support/admission_fakes.h"
#include "tests/support/loopback_server_environment.h"

#include <QTemporaryDir>

#include <memory>

namespace tavlimo::test {

class MessagingNode {
public:
    // Listens on the first free port of `portBase` and the nine after it. `prepareKeychain` runs
    // before the key service gets ready (a stored identity, a locked keychain); a readiness that
    // fails then is the program's own "encryption unavailable" start. The node's files live in a
    // fresh temporary folder, or in `home` when one is given (a device that restarts keeps its
    // files). With a `uiRuntime` the node follows that UI runtime's lifecycle, as the program
    // follows its window, instead of the lifecycle sent on `host`.
    explicit MessagingNode(int portBase, Clock& clock = Clock::system(),
                           const std::function<void(MemorySecureStore&)>& prepareKeychain = {},
                           const QString& home = {}, runtime::Engine* uiRuntime = nullptr);
    ~MessagingNode();

    // Starts the server; false when it did not come up.
    bool start();
    int port() const;
    QString deviceId() const;
    QString httpUrl() const;
    // The code the verification dialog shows right now, empty when none.
    QString shownCode() const;
    // Sends a chat text the way the chat screen does: stored here, then sent encrypted.
    bool sendText(const QString& deviceId, const QString& content);

    Clock& clock;
    QTemporaryDir folder;
    // <root>/send_files, <root>/receive_files, <root>/tmp (the private working base).
    QString root;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::unique_ptr<DiscoveryService> discovery;
    std::unique_ptr<DeviceManagerService> devices;
    std::unique_ptr<DownloadTokenManager> tokens;
    std::unique_ptr<WebServerService> server;
    MemorySecureStore keychain;
    std::unique_ptr<CryptoService> keys;
    std::unique_ptr<TrustedDeviceService> trustedDevices;
    FakeAdmissionEnvironment environment;
    VerificationDialogService dialog;
    std::unique_ptr<MessageStoreService> store;
    std::unique_ptr<PathManager> paths;
    std::unique_ptr<ServerTransferLink> link;
    std::unique_ptr<FileService> files;
    // The host's end of the channels and the library's binding to the other end: a lifecycle
    // state sent on `host` reaches the background-mode policy as the host's would. Both ends are
    // none when the node follows a runtime, whose ends the binding takes.
    std::unique_ptr<runtime::BinaryMessenger> host;
    std::unique_ptr<runtime::BinaryMessenger> library;
    std::unique_ptr<AppBinding> binding;
    MemoryDesktopNotifier notifier;
    std::unique_ptr<NotificationService> notifications;
    // Starts connected (ethernet); `deliver` changes it.
    MemoryConnectivitySource connectivitySource;
    std::unique_ptr<NetworkConnectivityService> connectivity;
    std::unique_ptr<LanServerPipeline> lan;
    std::unique_ptr<BackgroundTransferManager> backgroundTransfers;

private:
    int portBase_;
};

} // namespace tavlimo::test
