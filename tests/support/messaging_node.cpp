/*
 * Wires a whole device together in one constructor, from the preferences and registries up through
 * the server, keys and file service to the inbound pipeline, which is handed most of them. start()
 * is a separate step that initialises the server, so a test can still adjust the node's parts
 * before it. Outgoing text passes through the message store and then the server. Many parts hold
 * plain pointers or references to others, so the order of construction and of teardown both
 * matter.
 */
#include "tests/support/messaging_node.h"

#include "app/core/models/message_model.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/wait_for_failure.h"
#include "app/core/services/verification_dialog_view_model.h"

#include <QCoroTask>
#include <QDir>

namespace tavlimo::test {

// `folder` is declared before `root`, so its path exists when `root` is taken from it. With `home`
// given the temporary folder is still created, but `root` does not point at it.
MessagingNode::MessagingNode(int portBase, Clock& clockRef, const std::function<void(MemorySecureStore&)>& prepareKeychain,
                             const QString& home, runtime::Engine* uiRuntime)
    : clock(clockRef), root(home.isEmpty() ? folder.path() : home), portBase_(portBase)
{
    // A shared pointer, since the server environment below is handed it too, while the other
    // services here get a plain pointer or reference.
    preferences = std::make_shared<MemoryPreferenceStore>();
    discovery = std::make_unique<DiscoveryService>(clock);
    devices = std::make_unique<DeviceManagerService>(DeviceManagerService::Collaborators{
        preferences.get(), discovery.get(), &clock, DeviceFingerprint::shortId, nullptr});
    tokens = std::make_unique<DownloadTokenManager>(clock);

    const ServerEnvironment env = loopbackServerEnvironment(root, portBase, preferences);
    server = std::make_unique<WebServerService>(
        WebServerService::Collaborators{devices.get(), tokens.get(), discovery.get(), &clock, env, false});

    environment.serverId = devices->serverDeviceId();
    environment.systemName = QStringLiteral("Test Device ") + QString::number(portBase);
    environment.onValidated = [this](const QString& id) { devices->updateDeviceValidationStatusById(id); };
    keys = std::make_unique<CryptoService>(keychain, *preferences, clock);
    if (prepareKeychain)
        prepareKeychain(keychain);
    test::waitForFailure(keys->ensureReady());
    trustedDevices = std::make_unique<TrustedDeviceService>(*preferences, *keys, clock);
    // The id is asked for through the server on each call rather than copied now, so the store
    // follows whatever id the server reports later.
    store = std::make_unique<MessageStoreService>([this] { return server->getDeviceId(); }, nullptr);
    paths = std::make_unique<PathManager>(root, root + QStringLiteral("/tmp"));
    link = std::make_unique<ServerTransferLink>(*server);
    files = std::make_unique<FileService>(
        FileService::Collaborators{*link, *keys, *paths, *store, *tokens, *devices, clock,
                                   [this](const QString& id) { return discovery->isWebDevice(id); }});
    if (uiRuntime) {
        binding = std::make_unique<AppBinding>(uiRuntime->appMessenger(), uiRuntime);
    } else {
        // The binding gets a plain pointer to the library's end. `library` is declared before
        // `binding`, so it is destroyed after it.
        auto [hostEnd, libraryEnd] = runtime::BinaryMessenger::createPair();
        host = std::move(hostEnd);
        library = std::move(libraryEnd);
        binding = std::make_unique<AppBinding>(library.get());
    }
    notifications = std::make_unique<NotificationService>(notifier);
    // Set before initialize() below, so the service starts out from a connected network.
    connectivitySource.current = {ConnectivityKind::ethernet};
    connectivity = std::make_unique<NetworkConnectivityService>(connectivitySource);
    QCoro::waitFor(connectivity->initialize());
    lan = std::make_unique<LanServerPipeline>(LanServerPipeline::Collaborators{
        *server, *discovery, *keys, *trustedDevices, environment, dialog, *store, files.get(), clock,
        notifications.get(), connectivity.get(), binding.get()});
    // As start-up does: the manager's own handler, and start-up's, which reaches it a second time.
    backgroundTransfers = std::make_unique<BackgroundTransferManager>(
        BackgroundTransferManager::Collaborators{*server, files->transfers(), *notifications, clock});
    QCoro::waitFor(backgroundTransfers->initialize());
    server->addBackgroundTransferCallback(
        [this](bool active) { backgroundTransfers->onTransferStatusChanged(active); }, &backgroundTransfers);
}

// The server is disposed of first, while the parts its callbacks reach are still alive. The
// transfer manager and the pipeline both use the file service, so they go before it. The remaining
// members follow in reverse order of declaration.
MessagingNode::~MessagingNode()
{
    if (server)
        server->dispose();
    backgroundTransfers.reset();
    lan.reset();
    files.reset();
}

bool MessagingNode::start()
{
    QCoro::waitFor(server->initialize());
    // The constructor took its copy of the id before the server was initialised, so it is read
    // again here for admission.
    environment.serverId = devices->serverDeviceId();
    return server->isRunning();
}

int MessagingNode::port() const
{
    return server->port();
}

QString MessagingNode::deviceId() const
{
    return server->getDeviceId();
}

// Uses the port the server reports, not `portBase`, so it stays right when the first port was
// taken and the server moved on to a later one.
QString MessagingNode::httpUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

// PairingPeer::admit() reads the code here, in place of a user reading it off the dialog.
QString MessagingNode::shownCode() const
{
    return dialog.viewModel() ? dialog.viewModel()->code() : QString();
}

bool MessagingNode::sendText(const QString& peerId, const QString& content)
{
    const MessageModel message = MessageModel::createTextMessage(content, peerId, deviceId(), clock);
    // Stored before sending, so the message is in the store even when the send fails. The returned
    // value speaks for the send alone.
    store->addMessage(message);
    return server->sendToDevice(peerId, message.toJson());
}

} // namespace tavlimo::test
