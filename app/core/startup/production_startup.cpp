/*
 * Wires the start-up sequence and the root view to the application's singletons. steps() and
 * rootViewServices() fill structs of hooks. Most hooks look their service up when they run, so
 * building the structs starts little by itself. StartupSequence runs the steps; the last of them,
 * startUi, asks for the root view's services, creates MyApp with them and starts it. The window
 * MyApp reports back goes to VerificationDialogService, which then supplies it as the navigator
 * context and as the parent of the file dialogs. bindUi has to come before startUi, because the
 * screens' services read the binding while they are built.
 */
#include "app/core/startup/production_startup.h"

#include "app/core/config/network_config.h"
#include "app/core/platform/file_dialogs.h"
#include "app/core/platform/file_launcher.h"
#include "app/core/platform/host_platform.h"
#include "app/core/platform/package_info.h"
#include "app/core/platform/preference_store.h"
#include "app/core/services/account/account_peer_service.h"
#include "app/core/services/app_review_service.h"
#include "app/core/services/account/account_service.h"
#include "app/core/services/background_service_manager.h"
#include "app/core/services/background_task_service.h"
#include "app/core/services/background_transfer_manager.h"
#include "app/core/services/changelog_service.h"
#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/file_manager_service.h"
#include "app/core/services/file_service/file_service.h"
#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_system_tray_service.h"
#include "app/core/services/macos_updater.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/migration_service.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/stats_service.h"
#include "app/core/services/update_service.h"
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/lan_server_pipeline.h"
#include "app/core/services/web_server_service.h"
#include "app/core/services/windows_firewall_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/startup/app_lifecycle_observer.h"
#include "app/core/startup/my_app.h"
#include "app/core/platform/app_binding.h"
#include "app/core/startup/window_manager.h"
#include "app/core/utils/application_folders.h"
#include "app/core/utils/async.h"
#include "app/core/utils/path_manager.h"
#include "app/features/account/account_session_watcher.h"
#include "app/core/utils/url_opener.h"
#include "app/features/changelog/changelog_dialog.h"
#include "app/features/clipboard/run_clipboard_local_demo.h"
#include "app/features/common/file_transfers.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/common/window_popup.h"
#include "app/features/orvanta_apps/orvanta_app_icons.h"
#include "app/features/orvanta_apps/orvanta_apps_directory.h"
#include "app/core/utils/network_utility.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QLocale>
#include <QSysInfo>

namespace tavlimo {

namespace {


// Built on first use and kept until the process ends, so it outlasts the hooks that hand it to
// detached tasks.
const Logger& startupLogger()
{
    static const Logger logger(QStringLiteral("Startup"));
    return logger;
}

// Completes only after the host has answered the ready request and, if the answer was yes, after
// the window has been shown and focused.
QCoro::Task<> prepareWindow()
{
    WindowManager windows(hostMessenger());
    co_await windows.ensureInitialized();
    WindowOptions options;
    options.width = 393;
    options.height = 852;
    options.center = true;
    // Equal minimum and maximum leave no range to resize in: the width can only be 393 and the
    // height only 852.
    options.minimumWidth = options.maximumWidth = 393;
    options.minimumHeight = options.maximumHeight = 852;
    options.titleBarStyle = QStringLiteral("normal");
    options.skipTaskbar = false;
    // The callback is skipped when the host answers false or the call fails, so show and focus
    // depend on that answer.
    co_await windows.waitUntilReadyToShow(options, []() -> QCoro::Task<> {
        // A manager of its own instead of a captured `windows` keeps this coroutine free of
        // captures, so it relies on no closure staying alive while it is suspended.
        WindowManager ready(hostMessenger());
        co_await ready.show();
        co_await ready.focus();
    });
}

// A separate step after prepareWindow(), so the size is applied before resizing is turned off. The
// temporary manager lives until the whole co_await expression ends, which covers the suspension.
QCoro::Task<> fixWindowSize()
{
    co_await WindowManager(hostMessenger()).setResizable(false);
}

// The order matters: the server stops first, then what it reports to is taken down. The transfer
// manager goes last because the callback registered in steps() forwards the server's transfer
// status to it, and stopping the server may still change that status.
QCoro::Task<> releaseOnDisposal()
{
    WebServerService& server = WebServerService::instance();
    // A failed stop leaves the rest of the release undone, as the server may still hold them.
    co_await server.stop(false);
    // Reached only when stop() has completed without an exception.
    server.dispose();
    co_await BackgroundServiceManager::instance().stopBackgroundService();
    BackgroundTransferManager::instance().dispose();
}

// The text is taken by value so that the coroutine owns it, whatever the caller does with its own
// string. There is no suspension point, so the clipboard is set before the task is returned.
QCoro::Task<> copyToSystemClipboard(QString text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Thrown inside a coroutine, the error is stored in the task and reaches the caller when it
    // awaits the result, not at the call itself.
    if (!clipboard)
        throw std::runtime_error("no system clipboard");
    clipboard->setText(text, QClipboard::Clipboard);
    co_return;
}

// Everything is built on the first call and shared by later ones, so the returned reference and
// pointers taken from it stay valid until exit. The adapters are declared before `services`, which
// holds their addresses; statics are destroyed in reverse order, so `services` goes first.
ScreenServices& productionScreenServices()
{
    static WebServerStatus server(WebServerService::instance());
    static EngineFileTransfers transfers(FileService::instance());
    // Above the root window, which the verification dialogs also open over.
    static QtFileDialogs dialogs([]() -> QWindow* { return VerificationDialogService::instance().rootWindow(); });
    static DesktopFileLauncher launcher;
    // Pointer fields are resolved once, here, while the lambdas look their singleton up at each
    // call. AppBinding::instance() is among the values read once: a first call before bindUi would
    // keep whatever it returned then. Designated initializers must follow the order in which the
    // fields are declared, so a new entry goes at its declared place.
    static ScreenServices services({
        .clock = &Clock::system(),
        .registry = &DiscoveryService::instance(),
        .messages = &MessageStoreService::instance(),
        .unread = &UnreadMessageService::instance(),
        .trustedDevices = &TrustedDeviceService::instance(),
        .crypto = &CryptoService::instance(),
        .server = &server,
        .localAddresses = [] { return NetworkUtility::instance().getValidIpAddresses(); },
        .copyText = [](QString text) { return copyToSystemClipboard(std::move(text)); },
        .transfers = &transfers,
        .fileIndex = &FileManagerService::instance(),
        .fileDialogs = &dialogs,
        .fileLauncher = &launcher,
        .trackSendText = [](qsizetype length) { StatsService::instance().trackSendText(length); },
        .settings = &SettingsService::instance(),
        .networkConfig = []() -> NetworkConfig& { return NetworkConfig::instance(); },
        .launchAtStartup = &LaunchAtStartupService::instance(),
        .updater = &MacosUpdater::instance(),
        .packageInfo = &PackageInfo::current,
        .systemLocaleName = [] { return QLocale::system().name(); },
        .systemName = [] { return HostPlatform::current().identifier; },
        .systemVersion = [] { return QSysInfo::prettyProductName(); },
        .lifecycle = AppBinding::instance(),
        .appDirectory = &OrvantaAppsDirectory::instance(),
        .appIcons = &OrvantaAppIcons::instance(),
        .promoImpression = [](QString position) { StatsService::instance().trackPromoImpression(std::move(position)); },
        .promoTap = [](QString appId, QString position) {
            // The strings are the lambda's own copies, so they can be moved on instead of copied
            // again.
            StatsService::instance().trackPromoTap(std::move(appId), std::move(position));
        },
        .account = &AccountService::instance().session(),
        .sessionWatcher = &AccountSessionWatcher::instance(),
        .autoConnectToggled = [](bool enabled) { return AccountPeerService::instance().onAutoConnectToggled(enabled); },
        .loginResult = [](std::optional<QString> errorKind, bool success) {
            StatsService::instance().trackLoginResult(std::move(errorKind), success);
        },
        .clipboard = &clipboard::ClipboardController::instance(),
        .clipboardSecurityNotification = [](QString body, QString title) {
            return NotificationService::instance().showClipboardSecurityNotification(std::move(body), std::move(title));
        },
    });
    return services;
}

} // namespace

// Only fills in the hooks; the order in which they run is decided by StartupSequence, not by the
// order here. `runtime` is captured as a plain pointer by bindUi and startUi, so the engine has to
// be alive when those two run.
StartupSteps ProductionStartup::steps(runtime::Engine* runtime)
{
    StartupSteps steps;
    steps.bindUi = [runtime] { AppBinding::ensureInitialized(runtime); };
    steps.runClipboardLocalDemo = [] { return runClipboardLocalDemo(); };
    steps.setUpLogging = [] { RootLogPrinter::install(); };
    steps.registerLifecycleObserver = [] {
        // Static because the binding receives its address, which must stay valid after this hook
        // has returned.
        static AppLifecycleObserver observer;
        // Without a binding the observer is not registered and start-up goes on.
        if (AppBinding* binding = AppBinding::instance())
            binding->addObserver(&observer);
    };
    // A plain function, not a coroutine: settle() has finished when the hook returns, and only
    // init() may still be under way while later steps run.
    steps.initPathManager = [] {
        ApplicationFolders::settle();
        return PathManager::instance().init();
    };
    // The instance() call is the whole step and its result is not needed. Nothing suspends here,
    // so it is done before the migrations begin.
    steps.openPreferences = []() -> QCoro::Task<> {
        PreferenceStore::instance();
        co_return;
    };
    steps.runMigrations = [] { return MigrationService::runMigrations(); };
    steps.ensureCryptoReady = [] { return CryptoService::instance().ensureReady(); };
    steps.initReview = [] { return AppReviewService::instance().initialize(); };
    steps.initStats = [] { return StatsService::instance().initialize(); };
    // One synchronous action without a co_await, so no event is handled between the first
    // instance() call and the last. Putting an await among them would break what the pipeline's
    // place relies on.
    steps.createServices = [] {
        WebServerService::instance();
        // Admission, the frame pipeline and the envelope path hook into the server before the
        // event loop can hand it a connection.
        LanServerPipeline::instance();
        DiscoveryService::instance();
        MessageStoreService::instance();
        FileService::instance();
    };
    // The first and last entries only launch a task, and a later failure in it is logged with the
    // given prefix. What an entry throws while being called goes to StartupSequence instead, which
    // then leaves out the entries after it.
    steps.startAccountServices = {
        [] { startDetached(AccountService::instance().restore(), startupLogger(), QStringLiteral("账号恢复失败: ")); },
        [] { AccountPeerService::instance().initialize(); },
        [] {
            startDetached(clipboard::ClipboardController::instance().initialize(), startupLogger(),
                          QStringLiteral("剪贴板控制器初始化失败: "));
        },
    };
    // The wrapping coroutine discards any result of the initializer and gives the hook the plain
    // task its type asks for.
    steps.initNetworkConfig = []() -> QCoro::Task<> { co_await NetworkConfig::initialize(); };
    steps.initBackground = {
        [] { return BackgroundTaskService::instance().initialize(); },
        [] { return BackgroundServiceManager::instance().initialize(); },
        [] { return BackgroundTransferManager::instance().initialize(); },
    };
    steps.initFirewall = []() -> QCoro::Task<> { co_await WindowsFirewallService::initialize(); };
    steps.prepareWindow = [] { return prepareWindow(); };
    steps.fixWindowSize = [] { return fixWindowSize(); };
    // Detached, so the window's remaining steps do not wait for it and a failure ends up in the
    // log.
    steps.applyLaunchAtStartupDefault = [] {
        startDetached(LaunchAtStartupService::instance().applyDefault(), startupLogger(),
                      QStringLiteral("应用开机自启动默认值失败: "));
    };
    steps.registerTransferCallback = [] {
        // Only the address counts, not the value: a static's address is unique in the process and
        // the same each time this hook runs, which makes it usable as the registration's key.
        static const char key = 0;
        // The sequence runs this after initBackground, so the transfer manager has been
        // initialized before a status can reach it by this route.
        WebServerService::instance().addBackgroundTransferCallback(
            [](bool status) { BackgroundTransferManager::instance().onTransferStatusChanged(status); }, &key);
    };
    steps.initUpdate = [] { return UpdateService::instance().initialize(); };
    // Without an engine there is nothing to attach a UI to, so the hook returns before touching
    // the alert presenter or MyApp.
    steps.startUi = [runtime] {
        if (!runtime)
            return;
        // Remembers the one MyApp across calls: a second call finds it set and returns instead of
        // building another.
        static MyApp* app = nullptr;
        if (app)
            return;
        // A link the user asked for that does not open says so over the window.
        UrlOpener::setAlertPresenter(&WindowPopup::alert);
        // Assigned before start(), so a call that came in while start() runs would already return
        // early. The lambda passes on the root window; until then rootWindow() has nothing from
        // here to give to navigatorContext and the dialogs.
        app = new MyApp(runtime, rootViewServices(), Clock::system(),
                        [](QQuickWindow* window) { VerificationDialogService::instance().setRootWindow(window); });
        app->start();
    };
    return steps;
}

// The lambdas defer their lookups, but `screens`, `keys` and the background release step are
// fetched during this call, which builds the screen services if they do not exist yet.
RootViewServices ProductionStartup::rootViewServices()
{
    RootViewServices services;
    services.languageCode = [] { return SettingsService::instance().languageCode(); };
    // Keeps the language and drops the region: a system locale of zh_TW gives "zh", whereas
    // systemLocaleName above passes the full name.
    services.systemLanguage = [] { return QLocale::languageToCode(QLocale::system().language()); };
    services.shouldShowChangelog = [] { return ChangelogService::instance().shouldShowChangelog(); };
    services.navigatorContext = []() -> QObject* { return VerificationDialogService::instance().rootWindow(); };
    // Not a coroutine: the source is moved into the dialog's call and the dialog's own task is
    // returned, so nothing refers to this local afterwards. The hooks inside capture nothing and
    // reach the service when the dialog calls them.
    services.showChangelog = [](QObject* context) {
        ChangelogDialog::Source source;
        source.currentVersion = [] { return ChangelogService::instance().getCurrentVersion(); };
        source.content = [](QString version, QString language) {
            return ChangelogService::instance().getChangelogContent(std::move(version), std::move(language));
        };
        source.markShown = [] { return ChangelogService::instance().markChangelogAsShown(); };
        source.present = [](QObject* target, QString text, QString version) {
            return ChangelogDialog::present(target, std::move(text), std::move(version));
        };
        return ChangelogDialog::show(context, std::move(source));
    };
    services.checkForUpdates = [] { return UpdateService::instance().check(); };
    services.initializeTray = [] { return MacOSSystemTrayService::instance().initialize(); };
    services.disposeResources = [] { return releaseOnDisposal(); };
    services.releaseBackgroundServices = BackgroundRelease::production();
    // The address of a static, so copies of this struct share the same screen services.
    services.screens = &productionScreenServices();
    services.keys = &CryptoService::instance();
    return services;
}

} // namespace tavlimo
