/*
 * Builds one simulated device out of three linked objects, an account session, a host clipboard
 * adapter and a clipboard controller, and takes them apart again. The adapter and the controller
 * hold opposite ends of a messenger pair, and the controller is handed the session. The stores,
 * preferences and pasteboard belong to the rig itself, so their contents outlive a restart. Tasks
 * go through run, which waits in real time and returns an empty or false result when the wait runs
 * out.
 */
#include "tests/support/clipboard_controller_rig.h"

namespace tavlimo::test {

ClipboardControllerRig::ClipboardControllerRig(VirtualClock& clock, FakeAccountService& accounts, QString webOrigin,
                                               QString dataFolder, clipboard::ClipboardController::Environment base)
    : clock(clock)
    , accounts(accounts)
    , webOrigin(std::move(webOrigin))
    , dataFolder(std::move(dataFolder))
    , base_(std::move(base))
{
    build();
}

ClipboardControllerRig::~ClipboardControllerRig()
{
    stop();
    // The controller goes first because it was given raw pointers to the session and to a
    // messenger.
    controller_.reset();
    host_.reset();
    session_.reset();
}

void ClipboardControllerRig::build()
{
    OrvantaAccountSession::Environment account;
    account.deviceIdProvider = [] { return QStringLiteral("server_00000000-0000-4000-8000-000000000001"); };
    account.deviceNameProvider = []() -> QCoro::Task<QString> { co_return QStringLiteral("Test Desktop"); };
    account.accountTrustRemover = [](std::optional<QString>) -> QCoro::Task<int> { co_return 0; };
    session_ = std::make_unique<OrvantaAccountSession>(
        accounts.config(webOrigin), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); }, accountKeychain,
        preferences, clock, std::move(account), OrvantaAccountSession::Options {});
    messengers_ = runtime::BinaryMessenger::createPair();
    host::ClipboardAdapter::Options options;
    options.applicationActive = [] { return true; };
    options.nowMs = [this] { return clock.nowMs(); };
    options.sessionEvents = &session;
    options.delegate = &tray;
    host_ = std::make_unique<host::ClipboardAdapter>(messengers_.first.get(), pasteboard, options);
    // Copied, not moved, so that a restart can build from the same base again; the fields set
    // below replace whatever the base held for them.
    clipboard::ClipboardController::Environment environment = base_;
    environment.messenger = messengers_.second.get();
    environment.keychain = &keychain;
    environment.preferences = &preferences;
    environment.clock = &clock;
    environment.accountSession = session_.get();
    environment.defaultOrigin = webOrigin;
    const QString folder = dataFolder;
    environment.supportDirectory = [folder] { return folder; };
    controller_ = std::make_unique<clipboard::ClipboardController>(std::move(environment));
}

void ClipboardControllerRig::stop()
{
    run(controller_->shutdown());
    // Detached work (an image prefetch, the host's answers, the session's logout call) ends
    // once the account service has heard nothing new for a few rounds.
    accounts.http().waitUntilQuiet();
}

void ClipboardControllerRig::restart()
{
    stop();
    controller_.reset();
    host_.reset();
    session_.reset();
    // The old adapter and controller must be gone by now, because build replaces the messenger
    // pair they point into.
    build();
}

bool ClipboardControllerRig::start()
{
    // A session signed in since it was made has nothing stored to restore.
    if (!session_->isSignedIn() && !run(session_->restoreSession()))
        return false;
    return run(controller_->initialize());
}

bool ClipboardControllerRig::signIn(const QString& email, const QString& password)
{
    const bool known = accounts.account(email) != nullptr;
    const std::optional<AuthResult> result =
        known ? run(session_->signIn(email, password))
              : run(session_->registerAccount(FakeAccountService::kCode, email, password));
    // An empty result means the wait ran out, which counts as a failure just as a refused sign-in
    // does.
    return result && result->ok() && session_->isSignedIn();
}

QString ClipboardControllerRig::clipboardText() const
{
    return pasteboard.string(host::ClipboardPasteboard::kTextType).value_or(QString());
}

QCoro::Task<bool> ClipboardControllerRig::completed(QCoro::Task<> task)
{
    // If the task throws, the true below is not reached; that value exists because run needs a
    // result to hand back.
    co_await std::move(task);
    co_return true;
}

} // namespace tavlimo::test
