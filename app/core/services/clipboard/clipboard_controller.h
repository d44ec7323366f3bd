#pragma once

#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/services/clipboard/clipboard_capture_causality.h"
#include "app/core/services/clipboard/clipboard_device_view.h"
#include "app/core/services/clipboard/clipboard_history_item.h"
#include "app/core/services/clipboard/clipboard_platform_adapter.h"
#include "app/core/services/clipboard/clipboard_scope_files.h"
#include "app/core/services/clipboard/clipboard_secret_storage.h"
#include "app/core/services/clipboard/clipboard_security_notice.h"
#include "app/core/services/clipboard/clipboard_ui_status.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/shared_task.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {
class AccountState;
class OrvantaAccountSession;
class PreferenceStore;
class SecureStore;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardAccountCrypto;
class ClipboardApplyCoordinator;
class ClipboardCryptoService;
class ClipboardIdentity;
class ClipboardNotificationStream;
class ClipboardStore;
class ClipboardSyncService;
class HttpClipboardTransport;

// The one object through which the application runs clipboard sync. It binds the engine to the
// signed-in account, opens the scope's identity, store and relay transport, builds the sync
// service and the auto-apply coordinator, drives the host's clipboard, and publishes one status
// with a short error code. The clipboard screens read its state and call its operations, and are
// told of every visible change by changed().
//
// Its work runs one piece at a time under its lock; binding, disabling and pausing change the
// state at once and raise the session counter, so that work begun before stops at its next check.
class ClipboardController : public QObject, public LifecycleObserver {
    Q_OBJECT
public:
    using CryptoLoader = std::function<QCoro::Task<std::shared_ptr<ClipboardCryptoService>>()>;
    using TokenProvider = std::function<QCoro::Task<QString>()>;
    using AccountKeysProvider = std::function<QCoro::Task<std::optional<ClipboardAccountKeys>>()>;

    // What the controller works with; instance() wires the production ones.
    struct Environment {
        runtime::BinaryMessenger* messenger = nullptr; // the library's end of the host channels
        SecureStore* keychain = nullptr;
        PreferenceStore* preferences = nullptr;
        Clock* clock = nullptr;
        // The account session the controller follows: its states bind the account, its sign-out
        // hooks disable and unbind, and it gives the relay token and the account keys unless the
        // two providers below are set. Without one the controller stays signed out.
        OrvantaAccountSession* accountSession = nullptr;
        CryptoLoader cryptoLoader;
        // The root of the per-scope folders.
        std::function<QString()> supportDirectory;
        TokenProvider tokenProvider;
        AccountKeysProvider accountKeysProvider;
        QString defaultOrigin;
        QString clientKind = QStringLiteral("app");
    };

    // Refresh scopes: the inbox (with a clipboard snapshot), devices and security events, keys.
    enum RefreshScope { inboxScope = 1, devicesScope = 2, keysScope = 4, fullScope = 7 };

    static constexpr std::chrono::seconds kPollInterval {60};
    static constexpr std::chrono::seconds kRemoteDisableLimit {10};
    static constexpr qint64 kMaxCapturesInFlight = 2;
    static inline const QString kOriginKey = QStringLiteral("clipboard.origin");

    static ClipboardController& instance();
    explicit ClipboardController(Environment environment, QObject* parent = nullptr);
    ~ClipboardController() override;

    // --- State the screens read ------------------------------------------------------------
    ClipboardUiStatus status() const { return status_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool busy() const { return busy_; }
    bool enabled() const { return enabled_; }
    bool paused() const { return paused_; }
    bool send() const { return send_; }
    bool receive() const { return receive_; }
    bool autoApply() const { return autoApply_; }
    bool text() const { return text_; }
    bool image() const { return image_; }
    const std::optional<QString>& accountId() const { return accountId_; }
    const QString& origin() const { return origin_; }
    const QList<ClipboardHistoryItem>& history() const { return history_; }
    const QList<ClipboardDeviceView>& devices() const { return devices_; }
    const QList<ClipboardSecurityNotice>& notices() const { return notices_; }
    bool streamReady() const { return streamReady_; }
    // This device's clipboard device id, once an identity exists.
    std::optional<QString> deviceId() const;
    ClipboardPlatformAdapter& adapter() { return adapter_; }
    bool historyVisible() const;
    int enabledDeviceCount() const;
    // The cached image of a visible history line; the caller wipes the bytes.
    std::optional<QByteArray> localImage(const QString& eventId) const;
    bool imageUnavailable(const QString& eventId) const { return unavailableImages_.contains(eventId); }

    // --- Life cycle and account ------------------------------------------------------------
    QCoro::Task<> initialize();
    QCoro::Task<> accountChanged(std::optional<QString> accountId);
    QCoro::Task<> bindAccount(std::optional<QString> accountId);
    // The account session's cleanup before it signs out.
    QCoro::Task<> disableForSignOut();
    // Ends the controller's work before it goes away, leaving what is stored as it is: the relay
    // stream and poll stop, requests in flight are aborted, and the running refresh and action
    // come to their end, so that no flow stays suspended on a transport nobody closes.
    QCoro::Task<> shutdown();

    // --- User operations (failures end in status and lastError, never raised) --------------
    QCoro::Task<bool> setEnabled(bool on);
    QCoro::Task<bool> cancelEnable() { return setEnabled(false); }
    QCoro::Task<bool> resetSync();
    QCoro::Task<> setPaused(bool paused);
    QCoro::Task<bool> setPreference(QString name, bool value);
    QCoro::Task<> setOrigin(QString origin);
    void setForeground(bool foreground);
    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;

    QCoro::Task<> refresh();
    QCoro::Task<> refreshDevices();
    QCoro::Task<std::optional<QByteArray>> previewImage(QString eventId);
    QCoro::Task<bool> copyRecord(QString eventId);
    QCoro::Task<bool> deleteRecord(QString eventId, bool shared);
    QCoro::Task<bool> acknowledgeNotice(QString key);
    QCoro::Task<bool> revokeDevice(QString deviceId);
    QCoro::Task<bool> sendText(QString text);
    QCoro::Task<bool> sendImage(QByteArray bytes);
    QCoro::Task<bool> requestClipboardReadPermission();
    QCoro::Task<bool> openClipboardPermissionSettings();

    // --- Rules ------------------------------------------------------------------------------
    // Raises ArgumentError "clipboard_origin_invalid" unless the text is an HTTPS origin, or plain
    // HTTP on a loopback host, without path, query, fragment or user information.
    static void validateOrigin(const QString& origin);
    static QString defaultDeviceLabel();
    // The token of the getter; none is "account_unavailable" (401), a temporary failure of the
    // account service "network_unavailable" (status 0).
    static QCoro::Task<QString> accountTokenFrom(std::function<QCoro::Task<std::optional<QString>>()> getter);
    static std::optional<QString> accountIdOf(const AccountState& state);

signals:
    void changed();
    // Each stored security notice once, when first seen unacknowledged.
    void newNotice(const tavlimo::clipboard::ClipboardSecurityNotice& notice);

private:
    using Body = std::function<QCoro::Task<>(qint64 session)>;

    // What work outside the lock keeps alive while it runs.
    struct Held {
        std::shared_ptr<ClipboardStore> store;
        std::shared_ptr<ClipboardIdentity> identity;
        std::shared_ptr<ClipboardAccountCrypto> accountCrypto;
        std::shared_ptr<ClipboardApplyCoordinator> coordinator;
        std::shared_ptr<HttpClipboardTransport> transport;
        std::shared_ptr<ClipboardSyncService> sync;
    };

    void notify() { emit changed(); }
    Held held() const;
    void current(qint64 session) const;
    bool isCurrent(qint64 session) const { return session == sessionCounter_ && accountId_.has_value(); }

    // The account session's hooks and states lead here.
    void followAccountSession();

    // Preference keys of the bound account (or "null") at the current origin.
    QString resumeKey() const;
    QString disablePendingKey() const;
    bool resumeWanted() const;
    bool canRestore() const { return accountId_ && !enabled_ && !enabling_; }
    void setPreferenceFlag(const QString& key, bool value);

    // Scope and sync service.
    QCoro::Task<> open(qint64 session);
    void discardScope(std::exception_ptr failure);
    // Closes the store and wipes the scope's keys (disposing the account crypto and identity).
    void releaseScope();
    QCoro::Task<> closeSync();
    void makeSync();
    QCoro::Task<> rebuildSync();
    QCoro::Task<> stop();
    QCoro::Task<> purgeAccountContent(QString accountId, QString origin);
    QCoro::Task<QString> tokenFor(qint64 session);
    QCoro::Task<std::shared_ptr<ClipboardCryptoService>> loadedCrypto();

    // Enabling and disabling.
    QCoro::Task<bool> start(bool reset);
    QCoro::Task<> enableInside(qint64 session, bool reset);
    QCoro::Task<> remoteDisable();
    QCoro::Task<> retryRemoteDisable();
    QCoro::Task<> reenable();

    // Status and failures.
    void setStatus();
    QCoro::Task<> error(std::exception_ptr failure);
    QCoro::Task<> teardown();
    QCoro::Task<> retireDevice();

    // Actions, refreshes and native events.
    QCoro::Task<bool> action(Body body);
    QCoro::Task<> requestRefresh(bool online, int scope);
    QCoro::Task<> refreshLoop(qint64 session, quint64 loop);
    QCoro::Task<> refreshPass(qint64 session);
    QCoro::Task<> refreshInside(qint64 session, bool online, int scope);
    QCoro::Task<> activate(qint64 session);
    void onNotice(qint64 session, const QString& notice);
    void onNative(const QVariantMap& event);
    QCoro::Task<> captureFlow(QString contentType, QByteArray bytes, QString revision);
    QCoro::Task<> captureBody(qint64 session, QString contentType, QByteArray bytes, QString revision);
    std::optional<QString> captureKey(const QString& contentType, const QByteArray& bytes) const;
    QCoro::Task<> applyPreference(qint64 session, QString name, bool value);
    void invalidateCausality();
    void invalidateApplications();
    void startRefresh(bool online, int scope);

    // Lists and user actions.
    void views();
    void loadNotices();
    QCoro::Task<> prefetchImages();
    QCoro::Task<> previewBody(qint64 session, QString eventId, std::optional<QByteArray>* result);
    QCoro::Task<> copyBody(qint64 session, QString eventId);
    QCoro::Task<> deleteBody(qint64 session, QString eventId, bool shared);
    QCoro::Task<> acknowledgeBody(qint64 session, QString key);
    QCoro::Task<> revokeBody(qint64 session, QString deviceId);
    QCoro::Task<> sendBody(qint64 session, QByteArray bytes, QString contentType);
    QCoro::Task<bool> send(QByteArray bytes, QString contentType);
    QCoro::Task<bool> permissionAction(bool openSettings);
    bool canChangeClipboardPermission(qint64 session, const QString& nativeSession) const;

    Environment env_;
    Clock& clock_;
    ClipboardPlatformAdapter adapter_;
    PlatformClipboardSecretStorage secretStorage_;
    ClipboardScopeFiles files_;
    AsyncMutex lock_;
    Logger logger_ {QStringLiteral("ClipboardController")};

    ClipboardUiStatus status_ = ClipboardUiStatus::signedOut;
    QString origin_;
    // Where requests to the default origin go (configuration read at initialisation); requests
    // to any other origin go to that origin.
    std::optional<QUrl> relayApiBase_;
    std::optional<QString> accountId_;
    std::optional<QString> lastError_;
    bool enabled_ = false;
    bool busy_ = false;
    bool paused_ = false;
    bool send_ = true;
    bool receive_ = true;
    bool autoApply_ = true;
    bool text_ = true;
    bool image_ = true;
    bool foreground_ = true;
    bool initialized_ = false;
    bool enabling_ = false;
    qint64 capturesInFlight_ = 0;
    qint64 sessionCounter_ = 0;
    QString nativeSession_;
    QString scope_;

    std::shared_ptr<ClipboardCryptoService> crypto_;
    std::shared_ptr<ClipboardIdentity> identity_;
    std::shared_ptr<ClipboardAccountCrypto> accountCrypto_;
    std::shared_ptr<ClipboardStore> store_;
    std::shared_ptr<ClipboardApplyCoordinator> applyCoordinator_;
    std::shared_ptr<HttpClipboardTransport> transport_;
    std::shared_ptr<ClipboardSyncService> sync_;
    QList<QMetaObject::Connection> nativeSubscription_;
    std::unique_ptr<ClipboardNotificationStream> streamSubscription_;
    std::unique_ptr<ClockTimer> pollTimer_;
    bool streamReady_ = false;
    bool muteNativeStatus_ = false;

    std::optional<SharedTask<void>> runningRefresh_;
    quint64 runningLoop_ = 0;
    qint64 runningRefreshSession_ = 0;
    int pendingScope_ = 0;
    bool pendingNotOnline_ = false;
    bool reenableTried_ = false;
    PreferenceStore* preferences_ = nullptr;

    QList<ClipboardHistoryItem> history_;
    QList<ClipboardDeviceView> devices_;
    QList<ClipboardSecurityNotice> notices_;
    ClipboardCaptureCausality causality_;
    QSet<QString> unavailableImages_;
    bool prefetching_ = false;
};

} // namespace tavlimo::clipboard
