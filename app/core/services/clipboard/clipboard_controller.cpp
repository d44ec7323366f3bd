/*
 * Runs clipboard sync for one account at one relay origin and publishes lists, a status and an
 * error for the UI. Account changes, host events, relay notices, a poll timer and user actions
 * start coroutines that take lock_ in turn, usually through action(). Raising sessionCounter_
 * makes waiting actions return false and running ones stop at their next current() check. open()
 * builds the store, identity and keys, makeSync() puts the coordinator, transport and sync service
 * on top, and stop() takes them down from the top. prefetchImages() works outside the lock and
 * holds shared pointers instead.
 */
#include "app/core/services/clipboard/clipboard_controller.h"

#include "app/core/config/clipboard_relay_config.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/account_service.h"
#include "app/core/services/account/clipboard_token_transient_exception.h"
#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_error_mapping.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_history_views.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_notice_book.h"
#include "app/core/services/clipboard/clipboard_notification_stream.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_request_proofs.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/services/clipboard/clipboard_sync_service.h"
#include "app/core/services/clipboard/clipboard_transport.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/async.h"
#include "app/core/utils/private_paths.h"
#include "app/core/utils/secret_bytes.h"

#include <QHostInfo>
#include <QScopeGuard>
#include <QStandardPaths>

namespace tavlimo::clipboard {

namespace {

// The order is shared with the fields arrays in open() and applyPreference(): index 2 is
// "autoApply" here and &autoApply_ there. A new or moved name has to change in all three places.
const QStringList kPreferenceNames = {QStringLiteral("send"), QStringLiteral("receive"), QStringLiteral("autoApply"),
                                      QStringLiteral("text"), QStringLiteral("image")};
const QString kPreferencesRecord = QStringLiteral("ui/preferences");
const QString kPausedRecord = QStringLiteral("ui/security-paused");

[[noreturn]] void guardFailure(const char* message) { throw ProtocolError(QString::fromLatin1(message)); }

QCoro::Task<std::shared_ptr<ClipboardCryptoService>> loadCryptoRuntime()
{
    std::unique_ptr<ClipboardCryptoService> loaded = co_await ClipboardCryptoRuntime::load();
    co_return std::shared_ptr<ClipboardCryptoService>(std::move(loaded));
}

QCoro::Task<QString> noAccountToken()
{
    throw ClipboardApiException(401, QStringLiteral("account_unavailable"));
    // Not reached, but a co_return is one of the things that make this a coroutine. The exception
    // then arrives when the token is awaited, as it does from a real provider.
    co_return QString();
}

QCoro::Task<std::optional<ClipboardAccountKeys>> noAccountKeys() { co_return std::nullopt; }

QCoro::Task<std::optional<ClipboardAccountKeys>> storedAccountKeys(OrvantaAccountSession* session)
{
    std::optional<ZkAccountRecord> record = co_await session->clipboardAccountRecord();
    if (!record)
        co_return std::nullopt;
    co_return std::optional<ClipboardAccountKeys>(std::move(record->keys));
}

// The hooks chain to the ones set before; they are coroutines of their own, so that a hook
// replaced while it runs does not take its captures away.
QCoro::Task<> cleanupBeforeSignOut(ClipboardController* controller, OrvantaAccountSession::Hook previous)
{
    // Runs before the earlier hook, while the account is still signed in and the relay can be
    // told.
    co_await controller->disableForSignOut();
    if (previous)
        co_await previous();
}

QCoro::Task<> unbindAtSignOut(ClipboardController* controller, OrvantaAccountSession::Hook previous)
{
    co_await controller->bindAccount(std::nullopt);
    if (previous)
        co_await previous();
}

} // namespace

// --- Construction ----------------------------------------------------------------------------

ClipboardController& ClipboardController::instance()
{
    // The controller keeps a plain pointer to this keychain. Being constructed first, it is
    // destroyed after the controller.
    static std::unique_ptr<SecureStore> keychain = PlatformClipboardSecretStorage::platformKeychain();
    static ClipboardController controller([] {
        Environment environment;
        environment.messenger = hostMessenger();
        environment.keychain = keychain.get();
        environment.preferences = &PreferenceStore::instance();
        environment.clock = &Clock::system();
        environment.accountSession = &AccountService::instance().session();
        environment.supportDirectory = [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); };
        // The clipboard keys are bound to the product's web origin, so the relay lives there.
        environment.defaultOrigin = environment.accountSession->config().webOrigin();
        return environment;
    }());
    return controller;
}

// A null clock falls back to the system clock, but the keychain is dereferenced as it stands and
// must be set. The preferences and the account session may be null.
ClipboardController::ClipboardController(Environment environment, QObject* parent)
    : QObject(parent)
    , env_(std::move(environment))
    , clock_(env_.clock ? *env_.clock : Clock::system())
    , adapter_(env_.messenger)
    , secretStorage_(*env_.keychain)
    , files_(secretStorage_, clock_)
{
    if (!env_.cryptoLoader)
        env_.cryptoLoader = loadCryptoRuntime;
    // Providers already set in the environment win; the account session fills the gaps, and the
    // fallbacks below stand in when there is no session. After construction both providers can be
    // called without a null check.
    if (OrvantaAccountSession* session = env_.accountSession) {
        if (!env_.tokenProvider)
            env_.tokenProvider = [session] {
                return accountTokenFrom([session] { return session->getClipboardToken(); });
            };
        if (!env_.accountKeysProvider)
            env_.accountKeysProvider = [session] { return storedAccountKeys(session); };
    }
    if (!env_.tokenProvider)
        env_.tokenProvider = noAccountToken;
    if (!env_.accountKeysProvider)
        env_.accountKeysProvider = noAccountKeys;
    origin_ = env_.defaultOrigin;
}

ClipboardController::~ClipboardController() = default;

// --- Getters ---------------------------------------------------------------------------------

std::optional<QString> ClipboardController::deviceId() const
{
    return identity_ ? std::optional<QString>(identity_->deviceId()) : std::nullopt;
}

bool ClipboardController::historyVisible() const
{
    using Status = ClipboardUiStatus;
    // Records stay visible while sync is disabled, paused or offline. The four states listed here
    // hide them, along with a missing account.
    return accountId_ && status_ != Status::locked && status_ != Status::signedOut && status_ != Status::revoked
           && status_ != Status::securityError;
}

int ClipboardController::enabledDeviceCount() const
{
    int count = 0;
    for (const ClipboardDeviceView& device : devices_)
        count += device.status == u"enabled" ? 1 : 0;
    return count;
}

std::optional<QByteArray> ClipboardController::localImage(const QString& eventId) const
{
    if (!store_ || !historyVisible())
        return std::nullopt;
    // Serves just images that are in the current history list and not deleted. A store failure is
    // treated as "no image", so a caller drawing the list need not handle exceptions.
    try {
        if (store_->isDeleted(eventId))
            return std::nullopt;
        for (const ClipboardHistoryItem& line : history_)
            if (line.id == eventId && line.contentType == u"image")
                return store_->image(eventId);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

ClipboardController::Held ClipboardController::held() const
{
    // Copies the shared pointers, so that the objects outlive an await even if the members are
    // reset meanwhile. It keeps them allocated, not open: releaseScope() still closes the store.
    return Held {store_, identity_, accountCrypto_, applyCoordinator_, transport_, sync_};
}

void ClipboardController::current(qint64 session) const
{
    // Called after awaits, because another coroutine may have switched account, paused or disabled
    // in between. The exception it throws is dropped by action() when the session has indeed moved
    // on.
    if (!isCurrent(session))
        guardFailure("clipboard session changed");
}

// --- Rules -----------------------------------------------------------------------------------

void ClipboardController::validateOrigin(const QString& origin)
{
    if (!ClipboardRequestProofs::isValidOrigin(QUrl(origin, QUrl::StrictMode)))
        throw ArgumentError(QStringLiteral("origin"), QStringLiteral("clipboard_origin_invalid"), origin);
}

QString ClipboardController::defaultDeviceLabel() { return ClipboardAccountCrypto::safeLabel(QHostInfo::localHostName()); }

// Keeps two outcomes apart: a temporary token failure becomes code 0, like a lost network, while a
// missing token becomes 401, an unavailable account.
QCoro::Task<QString> ClipboardController::accountTokenFrom(std::function<QCoro::Task<std::optional<QString>>()> getter)
{
    std::optional<QString> token;
    bool transient = false;
    try {
        token = co_await getter();
    } catch (const ClipboardTokenTransientException&) {
        transient = true;
    }
    if (transient)
        throw ClipboardApiException(0, QStringLiteral("network_unavailable"));
    if (!token)
        throw ClipboardApiException(401, QStringLiteral("account_unavailable"));
    co_return *token;
}

std::optional<QString> ClipboardController::accountIdOf(const AccountState& state)
{
    // A signed-in state whose profile is not there yet counts as no account.
    if (!state.isSignedIn() || !state.profile())
        return std::nullopt;
    return state.profile()->accountId();
}

// --- Preference keys -------------------------------------------------------------------------

QString ClipboardController::resumeKey() const
{
    // Depends on the account and origin at the moment of the call, so code that changes either
    // must take the old key first, as bindAccount() does.
    return QStringLiteral("clipboard.resume.%1.%2.%3").arg(env_.clientKind, accountId_.value_or(QStringLiteral("null")), origin_);
}

QString ClipboardController::disablePendingKey() const
{
    return QStringLiteral("clipboard.remote-disable.%1.%2.%3")
        .arg(env_.clientKind, accountId_.value_or(QStringLiteral("null")), origin_);
}

bool ClipboardController::resumeWanted() const
{
    // A flag that was never stored is not true, so sync does not resume by itself.
    return preferences_ && preferences_->getBool(resumeKey()) == true;
}

void ClipboardController::setPreferenceFlag(const QString& key, bool value)
{
    if (preferences_)
        preferences_->setBool(key, value);
}

// --- Initialisation and binding --------------------------------------------------------------

QCoro::Task<> ClipboardController::initialize()
{
    if (initialized_)
        co_return;
    // Set before the first await, so a second call returns at once, without waiting for the first
    // to finish.
    initialized_ = true;
    preferences_ = env_.preferences;
    relayApiBase_ = preferences_ ? ClipboardRelayConfig::apiBase(*preferences_) : std::nullopt;
    const std::optional<QString> stored = preferences_ ? preferences_->getString(kOriginKey) : std::nullopt;
    origin_ = env_.defaultOrigin;
    if (stored) {
        // A stored origin that no longer passes validation is ignored and the default set above
        // stays in force.
        try {
            validateOrigin(*stored);
            origin_ = *stored;
        } catch (const ArgumentError&) {
        }
    }
    if (AppBinding* binding = AppBinding::instance())
        binding->addObserver(this);
    // Connected before the current state is read, so a sign-in or sign-out that follows is seen
    // too.
    followAccountSession();
    const std::optional<QString> accountId = env_.accountSession ? accountIdOf(env_.accountSession->state()) : std::nullopt;
    co_await accountChanged(accountId);
}

void ClipboardController::followAccountSession()
{
    OrvantaAccountSession* session = env_.accountSession;
    if (!session)
        return;
    // Each hook captures the one it replaces and calls it after its own work.
    session->setPreSignOutCleanup(
        [this, previous = session->preSignOutCleanup()] { return cleanupBeforeSignOut(this, previous); });
    session->setOnSignOut([this, previous = session->onSignOut()] { return unbindAtSignOut(this, previous); });
    connect(session, &OrvantaAccountSession::stateChanged, this, [this](const AccountState& state) {
        startDetached(accountChanged(accountIdOf(state)), logger_, QStringLiteral("Clipboard account change failed: "));
    });
}

QCoro::Task<> ClipboardController::accountChanged(std::optional<QString> accountId)
{
    // For an unchanged account this returns at once, and the checks below still run.
    co_await bindAccount(accountId);
    if (!canRestore())
        co_return;
    // Every account event re-checks whether sync should come back while it is off.
    if (resumeWanted())
        co_await setEnabled(true);
    else
        co_await retryRemoteDisable();
}

// Switches to another account or to none. The visible state is cleared at once; the slower
// teardown, and the purge of the previous account's content, follow under the lock.
QCoro::Task<> ClipboardController::bindAccount(std::optional<QString> accountId)
{
    if (accountId == accountId_)
        co_return;
    // Taken before accountId_ changes, because resumeKey() would otherwise name the new account's
    // flag and the old scope could not be found for the purge.
    const std::optional<QString> previous = accountId_;
    const QString previousOrigin = origin_;
    const QString previousResumeKey = resumeKey();
    accountId_ = accountId;
    // Actions that waited for the lock under the old number now return false, and a running one
    // fails its next check.
    const qint64 session = ++sessionCounter_;
    enabled_ = false;
    invalidateApplications();
    if (transport_)
        transport_->close();
    history_.clear();
    devices_.clear();
    notices_.clear();
    status_ = accountId ? ClipboardUiStatus::disabled : ClipboardUiStatus::signedOut;
    notify();
    // In line for the lock before the host is told: an action asked for while the host answers
    // (enabling right after a sign-in) runs after this binding, not before its teardown.
    QCoro::Task<AsyncMutex::Guard> locking = lock_.lock();
    // A failing host must not stop the account from being unbound, so both calls to it are best
    // effort.
    try {
        co_await adapter_.clearIfOwned();
    } catch (const std::exception&) {
    }
    try {
        co_await adapter_.configure(false, false, QString());
    } catch (const std::exception&) {
    }

    const AsyncMutex::Guard guard = co_await std::move(locking);
    co_await stop();
    // Done even when a still newer binding has begun: the old content has to go in either case.
    // The check after it leaves the remaining state to that newer binding.
    if (previous) {
        co_await purgeAccountContent(*previous, previousOrigin);
        setPreferenceFlag(previousResumeKey, false);
    }
    if (sessionCounter_ != session)
        co_return;
    // scope_ still names the folder that was opened before this change, which is why its flag is
    // cleared before the string is.
    if (!scope_.isEmpty()) {
        setPreferenceFlag(QStringLiteral("clipboard.enabled.") + scope_, false);
        setPreferenceFlag(resumeKey(), false);
    }
    scope_.clear();
    paused_ = false;
    lastError_.reset();
    status_ = accountId_ ? ClipboardUiStatus::disabled : ClipboardUiStatus::signedOut;
    notify();
}

QCoro::Task<> ClipboardController::disableForSignOut()
{
    // An enable still under way is switched off as well. If sync was already off, a relay disable
    // that did not get through earlier gets another chance while the account is still there.
    if (enabled_ || enabling_)
        co_await setEnabled(false);
    else if (accountId_)
        co_await retryRemoteDisable();
}

QCoro::Task<> ClipboardController::shutdown()
{
    // Raised first, so that whatever runs or waits gives up early and the lock becomes free soon.
    ++sessionCounter_;
    enabled_ = false;
    invalidateApplications();
    if (transport_)
        transport_->close();
    streamSubscription_.reset();
    pollTimer_.reset();
    // The refresh loop ends at its next session check; its running pass needs the lock first.
    if (runningRefresh_ && !runningRefresh_->isDone()) {
        // Awaited before the lock is taken. The other way round, the loop's pass would wait for
        // the lock while this waited for the loop, and neither would go on.
        const SharedTask<void> running = *runningRefresh_;
        co_await running;
    }
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await stop();
}

// --- Scope -----------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<ClipboardCryptoService>> ClipboardController::loadedCrypto()
{
    // Loaded on first use and kept. A load that throws leaves the member empty, so the next caller
    // tries again.
    if (!crypto_) {
        std::shared_ptr<ClipboardCryptoService> loaded = co_await env_.cryptoLoader();
        crypto_ = std::move(loaded);
    }
    co_return std::shared_ptr<ClipboardCryptoService>(crypto_);
}

// Opens the scope of the current account and origin, or does nothing when its store is already
// open. The session is checked after each await, so that keys or an identity obtained for one
// account are not installed for the next.
QCoro::Task<> ClipboardController::open(qint64 session)
{
    current(session);
    if (store_)
        co_return;
    const std::shared_ptr<ClipboardCryptoService> crypto = co_await loadedCrypto();
    current(session);
    std::optional<ClipboardAccountKeys> keys = co_await env_.accountKeysProvider();
    current(session);
    // Keys of another account or origin open nothing of this scope: the user signs in again.
    if (!keys || keys->context().accountId != *accountId_ || keys->context().origin != origin_)
        throw ClipboardLocalError(QStringLiteral("unlock_required"));
    scope_ = ClipboardScopeFiles::scopeOf(*crypto, env_.clientKind, *accountId_, origin_);
    const QString root = env_.supportDirectory();
    current(session);
    const QString folder = ClipboardScopeFiles::folder(root, scope_);
    PrivatePaths::ensureFolder(folder);
    std::unique_ptr<ClipboardIdentity> identity = co_await files_.openIdentity(*crypto, scope_, folder);
    // The identity is not yet in a member here, so nothing else would dispose of it.
    if (sessionCounter_ != session) {
        identity->dispose();
        guardFailure("clipboard session changed");
    }
    // From here on members are filled one by one; a failure at any of these steps takes all of
    // them down again through discardScope().
    try {
        store_ = ClipboardStore::open(identity->instanceId(), identity->storageKey(),
                                      ClipboardScopeFiles::databaseOf(folder), *crypto, clock_);
        identity_ = std::move(identity);
        accountCrypto_ = std::make_shared<ClipboardAccountCrypto>(*crypto, *keys);
        // A new id for each opening. Host events that carry another one are ignored by onNative(),
        // so events left over from an earlier scope cannot start a capture.
        nativeSession_ = crypto->randomId();
        store_->cleanupExpired(clock_.now());
        // Without a record the current switches stay as they are. With one, a field that is
        // missing or not true turns its switch off, which is why applyPreference() writes all five
        // each time.
        if (const std::optional<Json> preferences = store_->readState(kPreferencesRecord)) {
            bool* fields[] = {&send_, &receive_, &autoApply_, &text_, &image_};
            for (int i = 0; i < kPreferenceNames.size(); ++i)
                *fields[i] = json::boolField(*preferences, kPreferenceNames[i].toLatin1().constData()) == true;
        }
        const std::optional<Json> pausedRecord = store_->readState(kPausedRecord);
        paused_ = pausedRecord && json::boolField(*pausedRecord, "paused") == true;
        adapter_.listenToEvents();
        nativeSubscription_ = {
            connect(&adapter_, &ClipboardPlatformAdapter::hostEvent, this, &ClipboardController::onNative),
            connect(&adapter_, &ClipboardPlatformAdapter::hostEventsFailed, this, [this](const QString&) {
                startDetached(error(std::make_exception_ptr(StateError(QStringLiteral("clipboard_platform_unavailable")))),
                              logger_, QStringLiteral("Clipboard event stream failure not handled: "));
            }),
        };
        makeSync();
        views();
    } catch (...) {
        discardScope(std::current_exception());
    }
}

// Undoes a half-finished open() and raises the failure again, so it does not return normally.
void ClipboardController::discardScope(std::exception_ptr failure)
{
    for (const QMetaObject::Connection& connection : nativeSubscription_)
        disconnect(connection);
    nativeSubscription_.clear();
    // Nothing ran on the new sync service yet: it can go without waiting.
    if (transport_)
        transport_->close();
    sync_.reset();
    transport_.reset();
    releaseScope();
    std::rethrow_exception(failure);
}

// The coordinator refers to the store and goes before it. The identity goes last. The sync service
// and transport refer to these objects too, so both callers let go of them beforehand.
void ClipboardController::releaseScope()
{
    applyCoordinator_.reset();
    if (store_)
        store_->close();
    store_.reset();
    if (accountCrypto_)
        accountCrypto_->dispose();
    accountCrypto_.reset();
    if (identity_)
        identity_->dispose();
    identity_.reset();
}

QCoro::Task<QString> ClipboardController::tokenFor(qint64 session)
{
    // Checked on both sides of the await: the token belongs to whichever account is signed in when
    // the provider answers, and must not reach a transport made for another session.
    current(session);
    QString token = co_await env_.tokenProvider();
    current(session);
    co_return token;
}

void ClipboardController::makeSync()
{
    applyCoordinator_ = std::make_shared<ClipboardApplyCoordinator>(*store_, adapter_, clock_);
    // The transport is bound to this session number through tokenFor(). Once the counter moves it
    // gets no more tokens, so callers that raise the counter and go on syncing need a new
    // transport.
    const qint64 session = sessionCounter_;
    // The configured API base belongs to the default origin; with a user-chosen origin it is left
    // out.
    const std::optional<QUrl> apiBase = origin_ == env_.defaultOrigin ? relayApiBase_ : std::nullopt;
    transport_ = std::make_shared<HttpClipboardTransport>([this, session] { return tokenFor(session); }, *accountId_,
                                                          *crypto_, apiBase, *identity_, QUrl(origin_), clock_);
    // The service gets a plain pointer to the coordinator and references to the rest, so it has to
    // be gone before any of them is released.
    sync_ = std::make_shared<ClipboardSyncService>(*accountCrypto_, applyCoordinator_.get(), *crypto_, *identity_,
                                                   *store_, *transport_, clock_);
    sync_->setNoticesCallback([this] { loadNotices(); });
}

QCoro::Task<> ClipboardController::closeSync()
{
    // Holds everything the service refers to until its close has finished, even if the members are
    // reset during the await.
    const Held keep = held();
    streamSubscription_.reset();
    if (sync_)
        co_await sync_->close();
    sync_.reset();
    transport_.reset();
}

QCoro::Task<> ClipboardController::rebuildSync()
{
    // Closed before the service is awaited, so the service does not go on starting requests while
    // it winds down. makeSync() then binds a new pair to the current session.
    if (transport_)
        transport_->close();
    co_await closeSync();
    makeSync();
}

// Takes down the open scope and clears the lists; running it again with nothing open does no harm.
// scope_ is kept, because callers still need it afterwards to clear flags or find the folder.
QCoro::Task<> ClipboardController::stop()
{
    pollTimer_.reset();
    streamReady_ = false;
    for (const QMetaObject::Connection& connection : nativeSubscription_)
        disconnect(connection);
    nativeSubscription_.clear();
    // The service has to finish before releaseScope() closes the store beneath it.
    co_await closeSync();
    releaseScope();
    history_.clear();
    devices_.clear();
    notices_.clear();
    causality_.forget();
}

// Takes the account and origin as arguments because accountId_ may already name the next account.
// The scope is computed anew, so the purge also works when nothing was opened in this run.
QCoro::Task<> ClipboardController::purgeAccountContent(QString accountId, QString origin)
{
    const std::shared_ptr<ClipboardCryptoService> crypto = co_await loadedCrypto();
    const QString scope = ClipboardScopeFiles::scopeOf(*crypto, env_.clientKind, accountId, origin);
    co_await files_.purge(*crypto, scope, ClipboardScopeFiles::folder(env_.supportDirectory(), scope));
}

// --- Enabling, disabling, pausing ------------------------------------------------------------

QCoro::Task<bool> ClipboardController::setEnabled(bool on)
{
    // A second enable while one is running, or while sync is on, changes nothing and returns
    // false.
    if (on) {
        if (enabled_ || enabling_)
            co_return false;
        const bool enabled = co_await start(false);
        co_return enabled;
    }
    enabled_ = false;
    // Switching off shows at once and does not wait for the lock. The new number stops the action
    // that holds it, so the teardown below gets its turn sooner.
    const qint64 session = ++sessionCounter_;
    status_ = accountId_ ? ClipboardUiStatus::disabled : ClipboardUiStatus::signedOut;
    notify();
    invalidateApplications();
    if (transport_)
        transport_->close();
    try {
        co_await adapter_.configure(false, false, nativeSession_);
    } catch (const std::exception&) {
    }

    const AsyncMutex::Guard guard = co_await lock_.lock();
    // The relay can be told only with an open scope, and not if a newer session has taken over.
    // The local teardown below runs in any case.
    if (sessionCounter_ == session && store_ && accountId_) {
        // Set first: a disable that does not get through is retried at the next start.
        setPreferenceFlag(disablePendingKey(), true);
        co_await remoteDisable();
    }
    co_await stop();
    if (!scope_.isEmpty())
        setPreferenceFlag(QStringLiteral("clipboard.enabled.") + scope_, false);
    setPreferenceFlag(resumeKey(), false);
    // A newer session sets its own status, which this older call must not overwrite.
    if (sessionCounter_ == session)
        status_ = accountId_ ? ClipboardUiStatus::disabled : ClipboardUiStatus::signedOut;
    notify();
    co_return true;
}

QCoro::Task<bool> ClipboardController::resetSync()
{
    // Works whether or not sync is on; just an enable already under way stands in its way.
    if (enabling_)
        co_return false;
    const bool done = co_await start(true);
    co_return done;
}

QCoro::Task<bool> ClipboardController::start(bool reset)
{
    if (enabling_)
        co_return false;
    // Set before the first await, so that a second call is refused while this one waits for the
    // lock. The guard below clears it on each way out.
    enabling_ = true;
    status_ = ClipboardUiStatus::starting;
    lastError_.reset();
    notify();
    const auto done = qScopeGuard([this] { enabling_ = false; });
    QCoro::Task<bool> enabling = action([this, reset](qint64 session) { return enableInside(session, reset); });
    const bool result = co_await std::move(enabling);
    // error() normally replaces "starting" after a failure. This covers an action that was dropped
    // without one, which would otherwise leave the UI starting for ever.
    if (!result && status_ == ClipboardUiStatus::starting && !enabled_) {
        setStatus();
        notify();
    }
    co_return result;
}

// Runs inside action(), under the lock, for a first enable, a reset and an automatic re-enable.
// Flags are written after the relay has accepted the device, so a failed enable leaves no promise
// to resume.
QCoro::Task<> ClipboardController::enableInside(qint64 session, bool reset)
{
    if (!accountId_)
        guardFailure("clipboard login required");
    status_ = ClipboardUiStatus::starting;
    notify();
    co_await open(session);
    current(session);
    // open() may have found an existing scope whose transport belongs to an earlier session, so a
    // new one is made in either case.
    co_await rebuildSync();
    co_await sync_->enable(defaultDeviceLabel(), reset);
    current(session);
    // A disable still waiting to be sent would now switch off the device that was just enabled.
    if (preferences_)
        preferences_->remove(disablePendingKey());
    // Set before activate(), which does nothing while sync is off. Clearing the re-enable mark
    // below allows one more automatic attempt later.
    enabled_ = true;
    reenableTried_ = false;
    setPreferenceFlag(QStringLiteral("clipboard.enabled.") + scope_, true);
    setPreferenceFlag(resumeKey(), true);
    co_await activate(session);
}

QCoro::Task<> ClipboardController::reenable()
{
    // Goes through action() rather than start(), so it queues for the lock and shows its failures
    // like any other action.
    QCoro::Task<bool> enabling = action([this](qint64 session) { return enableInside(session, false); });
    co_await std::move(enabling);
}

QCoro::Task<> ClipboardController::remoteDisable()
{
    try {
        // setEnabled(false) has raised the session number and closed the transport, so this last
        // request needs a new one.
        co_await rebuildSync();
        const SharedTask<void> disabling(sync_->disable());
        // The wait is limited so that a silent relay cannot hold up switching off or signing out.
        // When the limit passes, the pending flag stays set.
        const bool finished = co_await disabling.finishesWithin(clock_, kRemoteDisableLimit);
        if (!finished)
            co_return;
        // Awaiting the finished task brings out its failure, so the flag is removed only after a
        // disable that went through.
        co_await disabling;
        if (preferences_)
            preferences_->remove(disablePendingKey());
    } catch (const std::exception&) {
        // The flag stays set: the next start or sign-out tries again.
    }
}

// Opens the scope just long enough to send a disable left over from before, then closes it again.
// With no such flag it returns without touching anything.
QCoro::Task<> ClipboardController::retryRemoteDisable()
{
    const AsyncMutex::Guard guard = co_await lock_.lock();
    if (!preferences_ || preferences_->getBool(disablePendingKey()) != true)
        co_return;
    bool opened = false;
    // If the scope cannot be opened, for instance because the keys are missing, the flag stays for
    // a later try.
    try {
        co_await open(sessionCounter_);
        opened = true;
    } catch (const std::exception&) {
    }
    if (opened)
        co_await remoteDisable();
    co_await stop();
}

// Pausing and resuming take the same path: a new session, a rebuilt sync service and, if sync is
// on, a new activation that reads paused_.
QCoro::Task<> ClipboardController::setPaused(bool paused)
{
    paused_ = paused;
    const qint64 session = ++sessionCounter_;
    invalidateCausality();
    adapter_.setAutoApply(autoApply_ && receive_ && !paused_);
    if (transport_)
        transport_->close();
    // The host is told before the lock is taken, so that watching the clipboard stops without
    // waiting for a running action.
    if (store_) {
        try {
            co_await adapter_.configure(enabled_ && !paused_ && send_, enabled_, nativeSession_);
        } catch (const std::exception&) {
        }
    }

    const AsyncMutex::Guard guard = co_await lock_.lock();
    // A later call has taken over and will do the rest with its own value.
    if (sessionCounter_ != session)
        co_return;
    pollTimer_.reset();
    co_await closeSync();
    bool failed = false;
    if (store_) {
        // Stored in the scope, so open() finds sync paused again after a restart.
        store_->writeState(kPausedRecord, Json {{"paused", paused}});
        makeSync();
        if (enabled_) {
            // Kept in a variable because C++ does not allow co_await inside a catch handler, and
            // error() has to be awaited.
            std::exception_ptr failure;
            try {
                co_await activate(session);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && sessionCounter_ == session) {
                failed = true;
                co_await error(failure);
            }
        }
    }
    // A failed activation keeps the status its failure gave (offline, an error).
    if (!failed)
        setStatus();
    notify();
}

// Moves sync to another relay origin: validate, switch off at the old origin, purge its content,
// then store the new one. Sync is left off, and an invalid origin changes nothing but the error
// shown.
QCoro::Task<> ClipboardController::setOrigin(QString origin)
{
    const QString trimmed = origin.trimmed();
    try {
        validateOrigin(trimmed);
    } catch (const ArgumentError&) {
        lastError_ = QStringLiteral("invalid_origin");
        notify();
        co_return;
    }
    // Copied first: the account may change during the awaits, and the purge needs the origin that
    // is about to be replaced.
    const std::optional<QString> account = accountId_;
    const QString previousOrigin = origin_;
    // Takes and releases the lock itself, so it has to finish before the lock is taken here.
    co_await setEnabled(false);
    const AsyncMutex::Guard guard = co_await lock_.lock();
    co_await stop();
    if (account)
        co_await purgeAccountContent(*account, previousOrigin);
    scope_.clear();
    origin_ = trimmed;
    if (preferences_)
        preferences_->setString(kOriginKey, trimmed);
    lastError_.reset();
    notify();
}

void ClipboardController::setForeground(bool foreground)
{
    if (foreground_ != foreground)
        foreground_ = foreground;
}

void ClipboardController::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    // Each state other than Resumed counts as background, which blocks the permission actions.
    setForeground(state == runtime::AppLifecycleState::Resumed);
}

// --- Status and failures ---------------------------------------------------------------------

void ClipboardController::setStatus()
{
    // The order is the precedence: off hides paused, and paused hides what the host reports. A
    // locked host that is also paused therefore shows as paused.
    if (!enabled_)
        status_ = ClipboardUiStatus::disabled;
    else if (paused_)
        status_ = ClipboardUiStatus::paused;
    else if (adapter_.status() == u"locked")
        status_ = ClipboardUiStatus::locked;
    else if (adapter_.status() == u"manual_required")
        status_ = ClipboardUiStatus::manualRequired;
    else
        status_ = ClipboardUiStatus::connected;
}

// Turns a failure into state. The mapping decides the new status, whether sync stays on, and
// whether the device is enabled again or retired; this method carries that out.
QCoro::Task<> ClipboardController::error(std::exception_ptr failure)
{
    const ClipboardErrorOutcome outcome = mapClipboardFailure(failure, enabled_, reenableTried_);
    enabled_ = outcome.enabled;
    status_ = outcome.status;
    lastError_ = outcome.lastError;
    if (outcome.reenable) {
        // The relay forgot this device: one new enable, queued behind the failing action.
        reenableTried_ = true;
        startDetached(reenable(), logger_, QStringLiteral("Clipboard re-enable failed: "));
    }
    // A status of "starting" means another enable is on its way, so the scope is left standing for
    // it.
    if (!enabled_ && status_ != ClipboardUiStatus::starting)
        co_await teardown();
    if (outcome.retire)
        co_await retireDevice();
    notify();
}

// Stops activity after a failure that turned sync off, but leaves the store open. Notices are
// loaded again, so security events stay visible although the history is gone.
QCoro::Task<> ClipboardController::teardown()
{
    history_.clear();
    try {
        loadNotices();
    } catch (const std::exception&) {
    }
    pollTimer_.reset();
    if (transport_)
        transport_->close();
    streamSubscription_.reset();
    invalidateCausality();
    // The host answers this configuration with a status event of its own; that echo must not
    // replace the error state just shown (a later native event does).
    muteNativeStatus_ = true;
    try {
        co_await adapter_.configure(false, false, nativeSession_);
    } catch (const std::exception&) {
    }
    muteNativeStatus_ = false;
    // Without this, the next account event would switch sync on again and run into the same
    // failure.
    if (!scope_.isEmpty())
        setPreferenceFlag(resumeKey(), false);
}

QCoro::Task<> ClipboardController::retireDevice()
{
    if (scope_.isEmpty())
        co_return;
    try {
        // Closes the store and disposes of the identity before their files are retired. Failures
        // are swallowed, since this already runs as part of handling one.
        co_await stop();
        co_await files_.retire(crypto_.get(), scope_, ClipboardScopeFiles::folder(env_.supportDirectory(), scope_));
    } catch (const std::exception&) {
    }
}

// --- Actions and refreshes -------------------------------------------------------------------

QCoro::Task<bool> ClipboardController::action(Body body)
{
    // Read before waiting for the lock. If the session changes while the call waits, it was meant
    // for a state that no longer exists and is dropped with false.
    const qint64 session = sessionCounter_;
    const AsyncMutex::Guard guard = co_await lock_.lock();
    if (sessionCounter_ != session)
        co_return false;
    busy_ = true;
    lastError_.reset();
    notify();
    bool result = false;
    std::exception_ptr failure;
    try {
        co_await body(session);
        // True means that the body finished and the session is still the same; callers rely on
        // this before they use a result.
        result = sessionCounter_ == session;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure from an outdated session is dropped: it is usually the session check itself, and
    // must not change the newer session's status.
    if (failure && sessionCounter_ == session) {
        // If handling the failure throws as well, busy_ has to be cleared first, or the poll timer
        // would skip all its ticks from then on.
        try {
            co_await error(failure);
        } catch (...) {
            busy_ = false;
            notify();
            throw;
        }
    }
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<> ClipboardController::refresh() { co_await requestRefresh(false, fullScope); }

QCoro::Task<> ClipboardController::refreshDevices() { co_await requestRefresh(true, devicesScope); }

void ClipboardController::startRefresh(bool online, int scope)
{
    startDetached(requestRefresh(online, scope), logger_, QStringLiteral("Clipboard refresh failed: "));
}

// Merges requests: a caller adds its scope bits and joins the running loop, or starts one. A keys
// notice during an inbox pass thus adds one further pass, however often it is repeated meanwhile.
QCoro::Task<> ClipboardController::requestRefresh(bool online, int scope)
{
    if (runningRefresh_ && !runningRefresh_->isDone() && runningRefreshSession_ != sessionCounter_) {
        // A loop of an older session finishes first; this request starts one of its own.
        const SharedTask<void> older = *runningRefresh_;
        co_await older;
        co_await requestRefresh(online, scope);
        co_return;
    }
    pendingScope_ |= scope;
    // A single inbox request that is not online makes the merged pass not online. Catching up then
    // cannot bring old content to the clipboard just because a live notice came at the same time.
    if ((scope & inboxScope) && !online)
        pendingNotOnline_ = true;
    if (!runningRefresh_ || runningRefresh_->isDone()) {
        runningRefreshSession_ = sessionCounter_;
        runningRefresh_.emplace(refreshLoop(runningRefreshSession_, ++runningLoop_));
    }
    // A copy, because runningRefresh_ may be replaced by a newer loop while this caller waits.
    const SharedTask<void> running = *runningRefresh_;
    co_await running;
}

QCoro::Task<> ClipboardController::refreshLoop(qint64 session, quint64 loop)
{
    // Each action is made before it is awaited: g++ 12 destroys a lambda temporary inside a
    // co_await expression twice.
    while (pendingScope_ != 0 && sessionCounter_ == session) {
        // With sync off a pass would do nothing but clear the error that turned it off.
        if (!enabled_ || !sync_) {
            pendingScope_ = 0;
            pendingNotOnline_ = false;
            break;
        }
        QCoro::Task<bool> pass = action([this](qint64 s) { return refreshPass(s); });
        co_await std::move(pass);
    }
    // Only the newest loop may clear the requests. An older one that ends late would otherwise
    // delete bits meant for its successor.
    if (runningLoop_ == loop) {
        pendingScope_ = 0;
        pendingNotOnline_ = false;
    }
    // Started after the passes and not awaited, so image downloads hold up neither the callers of
    // the refresh nor the lock.
    if (sessionCounter_ == session)
        startDetached(prefetchImages(), logger_, QStringLiteral("Clipboard image prefetch failed: "));
}

QCoro::Task<> ClipboardController::refreshPass(qint64 session)
{
    // Takes all waiting bits at once. Requests that arrive while this pass runs set new ones, and
    // the loop sees them and goes round again.
    const int scope = std::exchange(pendingScope_, 0);
    const bool online = !std::exchange(pendingNotOnline_, false);
    // Checked again because sync may have been switched off while the pass waited for the lock.
    if (enabled_ && sync_)
        co_await refreshInside(session, online, scope);
}

QCoro::Task<> ClipboardController::refreshInside(qint64 session, bool online, int scope)
{
    // Held locally so that the service outlives each await, even if the member is reset in
    // between.
    const std::shared_ptr<ClipboardSyncService> sync = sync_;
    if (scope & keysScope) {
        co_await sync->refreshKeys();
        current(session);
    }
    if (scope & devicesScope) {
        co_await sync->refreshDevices();
        co_await sync->refreshSecurity();
        current(session);
    }
    if ((scope & inboxScope) && receive_) {
        // Taken before the pull, so that each event is compared with the clipboard as it was when
        // the pull began. A copy made during the pull does not change that revision.
        const ClipboardPlatformSnapshot snapshot = co_await adapter_.snapshot();
        const QString revision = snapshot.revision;
        QCoro::Task<> pull = sync->pull(online && enabled_ && !paused_, [this, revision](const Json& event) {
            return causality_.evidence(event.value("payload", Json()), revision, text_, image_, clock_.now());
        });
        co_await std::move(pull);
    }
    current(session);
    // Local events that are waiting go out after the pull. While paused they stay in the queue,
    // although the inbox is still read.
    if (enabled_ && !paused_) {
        co_await sync->flush();
        current(session);
    }
    // What this application wrote for a record that was deleted meanwhile leaves the clipboard.
    if (const std::optional<QString> owned = adapter_.ownedEventId(); owned && store_ && store_->isDeleted(*owned))
        co_await adapter_.clearIfOwned(*owned);
    // Rebuilt last, from what the steps above stored.
    views();
    setStatus();
}

// Brings an enabled scope to life: the host is configured, the notice stream and the timer start,
// and one full refresh follows. Callers need a sync service made for this session.
QCoro::Task<> ClipboardController::activate(qint64 session)
{
    current(session);
    if (!enabled_)
        co_return;
    adapter_.setAutoApply(autoApply_ && receive_ && !paused_);
    co_await adapter_.configure(send_ && !paused_, true, nativeSession_);
    current(session);
    // The stream starts as it is made; its first notices arrive on a later turn.
    streamSubscription_ = transport_->notifications();
    connect(streamSubscription_.get(), &ClipboardNotificationStream::notice, this,
            [this, session](const QString& notice) { onNotice(session, notice); });
    pollTimer_ = clock_.schedule(
        kPollInterval,
        [this] {
            // A tick during an action is skipped, not deferred.
            if (!busy_)
                startRefresh(false, inboxScope);
        },
        true);
    // Not online, so what piled up while this device was away goes to the history and not to the
    // clipboard.
    co_await refreshInside(session, false, fullScope);
}

void ClipboardController::onNotice(qint64 session, const QString& notice)
{
    // The number is the one from when the stream was connected, so a notice from an earlier stream
    // is ignored.
    if (sessionCounter_ != session || !enabled_)
        return;
    if (notice == u"disconnected") {
        streamReady_ = false;
        // With the stream gone, a copy arriving later cannot be assumed recent, so the last
        // capture is forgotten and admitted applications are superseded.
        invalidateCausality();
        status_ = ClipboardUiStatus::offline;
        notify();
        return;
    }
    if (notice == u"ready") {
        streamReady_ = true;
        // "ready" also follows a reconnect, when notices may have been missed, so everything is
        // refreshed, without automatic application.
        startRefresh(false, fullScope);
    } else if (notice == u"inbox_changed") {
        // The one notice that asks for an online pull, because it announces something that has
        // just arrived.
        startRefresh(true, inboxScope);
    } else if (notice == u"devices_changed") {
        startRefresh(false, devicesScope);
    } else if (notice == u"keys_changed") {
        startRefresh(false, keysScope);
    } else {
        // An unknown notice costs a full refresh instead of being lost.
        startRefresh(false, fullScope);
    }
}

// --- Native events and capture ---------------------------------------------------------------

void ClipboardController::invalidateApplications()
{
    if (applyCoordinator_)
        applyCoordinator_->invalidate();
}

void ClipboardController::invalidateCausality()
{
    // Goes further than invalidateApplications(): the next capture also names no parent, and
    // replies to the last one no longer count as recent.
    causality_.forget();
    invalidateApplications();
}

// Handles what the host reports: status changes are applied at once, while copied content is
// checked, duplicated and handed to captureFlow() so that the signal handler does not wait.
void ClipboardController::onNative(const QVariantMap& event)
{
    const QString type = event.value(QStringLiteral("type")).toString();
    if (type == u"action")
        return;
    const QVariant session = event.value(QStringLiteral("session"));
    // The type is checked as well as the value, so a missing session does not pass as an empty
    // string.
    if (session.typeId() != QMetaType::QString || session.toString() != nativeSession_)
        return;
    // Any event of this session, even content that is not sent, means the clipboard may have
    // changed, so admitted applications give way.
    invalidateApplications();
    if (type == u"status") {
        const QVariant status = event.value(QStringLiteral("status"));
        const QString text = status.typeId() == QMetaType::QString ? status.toString() : QStringLiteral("error");
        // The decrypted records must not stay in the list while the device is locked; a later
        // views() brings them back.
        if (text == u"locked")
            history_.clear();
        adapter_.setStatus(text);
        if (text != u"ready")
            invalidateCausality();
        if (!muteNativeStatus_)
            setStatus();
        notify();
        return;
    }
    if (type != u"content" || !enabled_ || paused_ || !send_)
        return;
    const QVariant contentType = event.value(QStringLiteral("contentType"));
    const QVariant bytes = event.value(QStringLiteral("bytes"));
    if (contentType.typeId() != QMetaType::QString || bytes.typeId() != QMetaType::QByteArray)
        return;
    // Checked before the bytes are copied, so content of a switched-off type is not duplicated at
    // all.
    if ((contentType.toString() == u"text" && !text_) || (contentType.toString() == u"image" && !image_))
        return;
    // Captures wait for the lock one after another, each holding its content in memory. Beyond the
    // limit new content is dropped and the user sees "queue_full".
    if (capturesInFlight_ >= kMaxCapturesInFlight) {
        lastError_ = QStringLiteral("queue_full");
        notify();
        return;
    }
    ++capturesInFlight_;
    const QByteArray original = bytes.toByteArray();
    // A real copy of the bytes: QByteArray shares its buffer, and wiping a shared one would detach
    // and leave the original data in place. This buffer belongs to the capture alone.
    QByteArray copy(original.constData(), original.size());
    startDetached(captureFlow(contentType.toString(), std::move(copy), event.value(QStringLiteral("revision")).toString()),
                  logger_, QStringLiteral("Clipboard capture failed: "));
}

QCoro::Task<> ClipboardController::captureFlow(QString contentType, QByteArray bytes, QString revision)
{
    // Runs on each way out, including an action dropped because the session changed, so the count
    // cannot creep up to the limit.
    const auto done = qScopeGuard([&] {
        wipeBytes(bytes);
        --capturesInFlight_;
    });
    // The lambda holds a pointer to this coroutine's own bytes. That is valid because the action
    // is awaited before the frame ends.
    QCoro::Task<bool> capture = action([this, contentType, bytesOf = &bytes, revision](qint64 session) {
        return captureBody(session, contentType, *bytesOf, revision);
    });
    co_await std::move(capture);
}

std::optional<QString> ClipboardController::captureKey(const QString& contentType, const QByteArray& bytes) const
{
    // Built in the form used by the history's duplicateKey: the text "abc" gives "text:abc", while
    // an image is represented by its hash. Without a loaded crypto service an image has no key and
    // is not checked for repetition.
    if (contentType == u"text")
        return QStringLiteral("text:") + protocol::decodeUtf8(bytes);
    if (!crypto_)
        return std::nullopt;
    return QStringLiteral("image:") + crypto_->hash(bytes);
}

QCoro::Task<> ClipboardController::captureBody(qint64 session, QString contentType, QByteArray bytes, QString revision)
{
    current(session);
    // onNative() made the same checks, but the switches may have changed while this capture waited
    // for the lock.
    if (!enabled_ || paused_ || !send_)
        co_return;
    if (!(contentType == u"text" ? text_ : image_))
        co_return;
    validateClipboardContent(contentType, bytes);
    const std::optional<QString> key = captureKey(contentType, bytes);
    // The same content is already the newest record.
    if (key && !history_.isEmpty() && history_.first().duplicateKey == key)
        co_return;
    const std::shared_ptr<ClipboardSyncService> sync = sync_;
    // The last captured event is named as parent. An empty string stands for none, as after
    // invalidateCausality().
    const QString eventId = co_await sync->capture(bytes, contentType, QStringLiteral("live"),
                                                   causality_.lastEventId().value_or(QString()));
    current(session);
    // Remembered with the revision the host reported, so a reply counts as recent just while the
    // clipboard still holds this content.
    causality_.remember(eventId, clock_.now(), revision);
    co_await sync->flush();
    co_await sync->pull();
    views();
}

QCoro::Task<bool> ClipboardController::setPreference(QString name, bool value)
{
    return action([this, name, value](qint64 session) { return applyPreference(session, name, value); });
}

QCoro::Task<> ClipboardController::applyPreference(qint64 session, QString name, bool value)
{
    bool* fields[] = {&send_, &receive_, &autoApply_, &text_, &image_};
    const qsizetype index = kPreferenceNames.indexOf(name);
    // Refused before anything is changed or stored.
    if (index < 0)
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("unknown preference"), name);
    *fields[index] = value;
    if (store_) {
        Json record = Json::object();
        for (int i = 0; i < kPreferenceNames.size(); ++i)
            record[kPreferenceNames[i].toStdString()] = *fields[i];
        store_->writeState(kPreferencesRecord, record);
    }
    // Recency was judged under the old switches, so neither the last capture nor an admitted
    // application is carried over.
    invalidateCausality();
    adapter_.setAutoApply(autoApply_ && receive_ && !paused_);
    if (store_)
        co_await adapter_.configure(enabled_ && send_ && !paused_, enabled_, nativeSession_);
    Q_UNUSED(session);
}

// --- Lists -----------------------------------------------------------------------------------

void ClipboardController::views()
{
    if (!store_)
        return;
    // Without an open identity there is no local device id, and an empty one is passed on.
    const QString local = identity_ ? identity_->deviceId() : QString();
    history_ = ClipboardHistoryViews::history(*store_, local, clock_);
    devices_ = sync_ ? ClipboardHistoryViews::devices(sync_->registry(), local) : QList<ClipboardDeviceView>();
    loadNotices();
    notify();
}

void ClipboardController::loadNotices()
{
    if (!store_)
        return;
    // Also called by the sync service as soon as it has stored notices, so a warning does not wait
    // for the end of the pass. The registry is optional because notices are also shown while no
    // service exists.
    const ClipboardNoticeBook::Listing listing = ClipboardNoticeBook::load(*store_, sync_ ? &sync_->registry() : nullptr);
    notices_ = listing.all;
    for (const ClipboardSecurityNotice& notice : listing.fresh)
        emit newNotice(notice);
    notify();
}

// Fetches the history's images ahead of time, one by one and without the lock. It may therefore be
// overtaken by a teardown at any await, hence the checks at the top of each round.
QCoro::Task<> ClipboardController::prefetchImages()
{
    if (prefetching_)
        co_return;
    prefetching_ = true;
    const auto done = qScopeGuard([this] { prefetching_ = false; });
    const qint64 session = sessionCounter_;
    // A copy, because views() may replace history_ while an image is loading.
    const QList<ClipboardHistoryItem> lines = history_;
    for (const ClipboardHistoryItem& line : lines) {
        if (!isCurrent(session) || !enabled_ || !receive_ || !image_ || !store_ || !sync_)
            co_return;
        const Held keep = held();
        if (line.contentType != u"image" || unavailableImages_.contains(line.id) || keep.store->hasImage(line.id)
            || keep.store->isDeleted(line.id))
            continue;
        const std::optional<Json> row = keep.store->inbox(line.id);
        if (!row)
            continue;
        bool gone = false;
        try {
            QByteArray image = co_await keep.sync->imageContent(*row);
            // The bytes are not needed here, so they are wiped as soon as the fetch has finished.
            wipeBytes(image);
        } catch (const ClipboardApiException& failure) {
            // These two codes mean that the image will not come back, so its id is remembered and
            // skipped. Any other failure ends this run, and the next refresh tries again.
            if (failure.code() != u"not_found" && failure.code() != u"event_expired")
                co_return;
            gone = true;
        } catch (const std::exception&) {
            co_return;
        }
        if (gone)
            unavailableImages_.insert(line.id);
        if (isCurrent(session))
            notify();
    }
}

// --- User actions ----------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> ClipboardController::previewImage(QString eventId)
{
    std::optional<QByteArray> result;
    QCoro::Task<bool> preview = action([this, eventId, target = &result](qint64 session) {
        return previewBody(session, eventId, target);
    });
    const bool done = co_await std::move(preview);
    // The body may have filled the result just before the session changed. Such an image belongs
    // to the old session and is wiped instead of shown.
    if (!done && result) {
        wipeBytes(*result);
        result.reset();
    }
    co_return result;
}

QCoro::Task<> ClipboardController::previewBody(qint64 session, QString eventId, std::optional<QByteArray>* result)
{
    if (!enabled_ || !receive_ || !image_)
        guardFailure("preview disabled");
    const std::optional<Json> row = store_ ? store_->inbox(eventId) : std::nullopt;
    if (!row || store_->isDeleted(eventId)
        || !protocol::equalsText(row->at("event").at("payload").value("content_type", Json()), "image"))
        guardFailure("record unavailable");
    const Held keep = held();
    QByteArray bytes = co_await keep.sync->imageContent(*row);
    const auto wipe = qScopeGuard([&] { wipeBytes(bytes); });
    current(session);
    // The download may have taken a while, and in the meantime the record can have been deleted or
    // sync switched off.
    if (!enabled_ || store_->isDeleted(eventId))
        guardFailure("preview cancelled");
    validateClipboardContent(QStringLiteral("image"), bytes);
    *result = QByteArray(bytes.constData(), bytes.size());
}

QCoro::Task<bool> ClipboardController::copyRecord(QString eventId)
{
    return action([this, eventId](qint64 session) { return copyBody(session, eventId); });
}

// Puts a chosen record on the clipboard. The revision is read before the content is loaded, and
// the write depends on it, so something the user copies during a slow download is not overwritten.
QCoro::Task<> ClipboardController::copyBody(qint64 session, QString eventId)
{
    if (!enabled_ || !receive_)
        guardFailure("copy disabled");
    // The user's choice comes first: an automatic application admitted earlier could otherwise
    // replace it a moment later.
    invalidateCausality();
    const QString nativeSession = nativeSession_;
    const ClipboardPlatformSnapshot snapshot = co_await adapter_.snapshot();
    const std::optional<Json> row = store_ ? store_->inbox(eventId) : std::nullopt;
    if (!row || store_->isDeleted(eventId))
        guardFailure("record unavailable");
    const QString contentType =
        protocol::equalsText(row->at("event").at("payload").value("content_type", Json()), "image") ? QStringLiteral("image")
                                                                                                 : QStringLiteral("text");
    // An unknown content type was mapped to text above, so it follows the text switch.
    if (!(contentType == u"image" ? image_ : text_))
        guardFailure("type disabled");
    const Held keep = held();
    QByteArray bytes;
    const auto wipe = qScopeGuard([&] { wipeBytes(bytes); });
    if (contentType == u"image") {
        QByteArray image = co_await keep.sync->imageContent(*row);
        bytes = std::move(image);
    } else {
        bytes = protocol::unb64(protocol::str(row->at("content")));
    }
    // Repeated after the content is ready, since fetching an image may suspend for long.
    current(session);
    if (store_->isDeleted(eventId) || !enabled_)
        guardFailure("copy cancelled");
    const bool written = co_await adapter_.write(bytes, contentType, eventId, true, snapshot.revision, nativeSession);
    if (!written) {
        // The user copied something else meanwhile: theirs stays.
        invalidateCausality();
        lastError_ = QStringLiteral("copy_superseded");
        setStatus();
    }
}

QCoro::Task<bool> ClipboardController::deleteRecord(QString eventId, bool shared)
{
    return action([this, eventId, shared](qint64 session) { return deleteBody(session, eventId, shared); });
}

QCoro::Task<> ClipboardController::deleteBody(qint64 session, QString eventId, bool shared)
{
    if (!store_ || !sync_)
        guardFailure("records unavailable");
    invalidateCausality();
    // One history line can stand for several events with the same content. Deleting just the one
    // shown would leave the others to bring the line back.
    QStringList ids {eventId};
    for (const ClipboardHistoryItem& line : history_)
        if (line.id == eventId)
            ids = line.allIds();
    // Done before the records go, so deleted content does not stay on the clipboard. Only what
    // this application wrote for these events is cleared.
    for (const QString& id : ids)
        co_await adapter_.clearIfOwned(id);
    QStringList remote;
    QSet<QString> local;
    for (const QString& id : ids) {
        // Events with an "owned/" record are deleted through the relay when the user asks for a
        // shared delete. The rest are removed on this device alone.
        if (shared && store_->readState(QStringLiteral("owned/") + id))
            remote.append(id);
        else
            local.insert(id);
    }
    const Held keep = held();
    if (!remote.isEmpty())
        co_await keep.sync->deleteEvents(remote);
    if (!local.isEmpty()) {
        const qint64 cursor = keep.store->cursor();
        // The cursor is passed unchanged as both positions, so these ids are deleted without
        // moving the place where the next pull resumes.
        keep.store->commitInboxPage(local, cursor, cursor);
    }
    current(session);
    views();
}

QCoro::Task<bool> ClipboardController::acknowledgeNotice(QString key)
{
    return action([this, key](qint64 session) { return acknowledgeBody(session, key); });
}

QCoro::Task<> ClipboardController::acknowledgeBody(qint64, QString key)
{
    // A key that is not found is reported as a failure instead of passing silently.
    if (!store_ || !ClipboardNoticeBook::acknowledge(*store_, key))
        guardFailure("notice missing");
    views();
    co_return;
}

QCoro::Task<bool> ClipboardController::revokeDevice(QString deviceId)
{
    return action([this, deviceId](qint64 session) { return revokeBody(session, deviceId); });
}

QCoro::Task<> ClipboardController::revokeBody(qint64 session, QString deviceId)
{
    if (!enabled_ || !sync_)
        guardFailure("sync not enabled");
    const Held keep = held();
    co_await keep.sync->revokeDevice(deviceId);
    current(session);
    // After the revocation has succeeded, open notices about this device are settled too, since
    // the user has already dealt with it.
    ClipboardNoticeBook::acknowledgeDevice(*keep.store, deviceId);
    views();
}

QCoro::Task<bool> ClipboardController::sendText(QString text)
{
    QByteArray bytes = text.toUtf8();
    const bool done = co_await send(std::move(bytes), QStringLiteral("text"));
    co_return done;
}

QCoro::Task<bool> ClipboardController::sendImage(QByteArray bytes)
{
    // Copies the caller's bytes, because send() wipes its buffer and must not be left with one
    // that is shared.
    const bool done = co_await send(QByteArray(bytes.constData(), bytes.size()), QStringLiteral("image"));
    co_return done;
}

QCoro::Task<bool> ClipboardController::send(QByteArray bytes, QString contentType)
{
    // Covers each outcome, including an action that never ran its body.
    const auto wipe = qScopeGuard([&] { wipeBytes(bytes); });
    QCoro::Task<bool> sending = action([this, bytesOf = &bytes, contentType](qint64 session) {
        return sendBody(session, *bytesOf, contentType);
    });
    const bool done = co_await std::move(sending);
    co_return done;
}

QCoro::Task<> ClipboardController::sendBody(qint64 session, QByteArray bytes, QString contentType)
{
    if (!enabled_ || paused_ || !send_)
        guardFailure("send not enabled");
    if (!(contentType == u"text" ? text_ : image_))
        guardFailure("type disabled");
    validateClipboardContent(contentType, bytes);
    const Held keep = held();
    // History only: a manual send reaches the other devices' histories, never their clipboards.
    const QString eventId = co_await keep.sync->capture(bytes, contentType, QStringLiteral("history_only"));
    current(session);
    // Written after the session check and before the flush, so the local mark exists even when
    // sending fails.
    keep.store->writeState(QStringLiteral("ui-record/") + eventId, Json {{"type", contentType.toStdString()}});
    co_await keep.sync->flush();
    co_await keep.sync->pull();
    views();
}

QCoro::Task<bool> ClipboardController::requestClipboardReadPermission()
{
    const bool answer = co_await permissionAction(false);
    co_return answer;
}

QCoro::Task<bool> ClipboardController::openClipboardPermissionSettings()
{
    const bool answer = co_await permissionAction(true);
    co_return answer;
}

bool ClipboardController::canChangeClipboardPermission(qint64 session, const QString& nativeSession) const
{
    using Status = ClipboardUiStatus;
    // Evaluated before the request, after the snapshot and once more after the answer. Both
    // session numbers must match, so neither a change of account nor a reopened scope can slip in
    // between.
    return session == sessionCounter_ && nativeSession == nativeSession_ && !nativeSession.isEmpty()
           && nativeSession == adapter_.session() && accountId_ && enabled_ && foreground_ && !paused_
           && status_ != Status::locked && status_ != Status::securityError && status_ != Status::revoked
           && adapter_.status() != u"locked";
}

// Takes the lock itself instead of using action(): a failed permission request simply answers
// false and must not count as a sync error that could turn sync off.
QCoro::Task<bool> ClipboardController::permissionAction(bool openSettings)
{
    // Both ids are read before the wait, so a request made for one session is not carried out in
    // another.
    const qint64 session = sessionCounter_;
    const QString nativeSession = nativeSession_;
    const AsyncMutex::Guard guard = co_await lock_.lock();
    if (!canChangeClipboardPermission(session, nativeSession))
        co_return false;
    busy_ = true;
    notify();
    bool result = false;
    try {
        // The snapshot is not used itself; the host's status and session are judged after it, not
        // before.
        co_await adapter_.snapshot();
        if (canChangeClipboardPermission(session, nativeSession)
            && (adapter_.status() == u"ready" || adapter_.status() == u"manual_required")) {
            invalidateCausality();
            const bool answer = openSettings ? co_await adapter_.openPermissionSettings(nativeSession)
                                             : co_await adapter_.requestReadPermission(nativeSession);
            // An answer that arrives after the app has left the foreground or the session has
            // changed counts as false.
            if (canChangeClipboardPermission(session, nativeSession)) {
                setStatus();
                result = answer;
            }
        }
    } catch (const std::exception&) {
        result = false;
    }
    busy_ = false;
    notify();
    co_return result;
}

} // namespace tavlimo::clipboard
