/*
 * Runs a local account service and clipboard relay and writes their addresses into the preferences
 * file under the program's home, so that a program started there talks to them. The sign-in and
 * resume steps fill the same keychain and preferences in advance, through the program's own
 * session class. A second client, held in `phone_`, can join the same account inside the test, and
 * the waits poll the relay to see how far each side has got. The destructor clears what was left
 * in the shared keychain.
 */
#include "tests/support/program_account_home.h"

#include "app/core/config/account_service_config.h"
#include "app/core/config/clipboard_relay_config.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_scope_files.h"
#include "app/core/services/clipboard/clipboard_secret_storage.h"
#include "app/core/utils/clock.h"

#include <QCoroTask>
#include <QStandardPaths>

namespace tavlimo::test {

// The relay keeps to the order of the members: it is given `*crypto_`, which is declared, and so
// loaded, before it. The preferences are written here, so this object has to exist before the
// program starts.
ProgramAccountHome::ProgramAccountHome(QString home)
    : home_(std::move(home))
    , crypto_(QCoro::waitFor(clipboard::ClipboardCryptoRuntime::load()))
    , clock_(QDateTime::currentDateTimeUtc())
    , relay_(Clock::system(), *crypto_)
{
    relay_.serveOrigin(QUrl(kWebOrigin));
    SettingsPreferenceStore preferences(preferencesFile());
    preferences.setString(AccountServiceConfig::kOriginKey, accounts_.origin());
    preferences.setString(AccountServiceConfig::kWebOriginKey, kWebOrigin);
    preferences.setString(ClipboardRelayConfig::kApiBaseKey, relay_.address().toString());
}

ProgramAccountHome::~ProgramAccountHome()
{
    // The second device stops first, so that it is no longer at work while the stored identities
    // are removed.
    phone_.reset();
    // The program keeps its sign-in and clipboard identities in the session's one keyring, which
    // every program a test starts shares.
    KeychainSecureStore keychain;
    QCoro::waitFor(keychain.remove(TokenStore::kRefreshTokenItem));
    QCoro::waitFor(keychain.remove(ZkKeyStore::kRecordItem));
    const std::unique_ptr<SecureStore> clipboardKeychain = clipboard::PlatformClipboardSecretStorage::platformKeychain();
    clipboard::PlatformClipboardSecretStorage storage(*clipboardKeychain);
    clipboard::ClipboardScopeFiles files(storage, Clock::system());
    // Goes through every account the service knows, not just the one in `programAccountId_`, so
    // identities of accounts registered in another way are retired too.
    for (const QString& email : accounts_.emails()) {
        const QString scope = clipboard::ClipboardScopeFiles::scopeOf(*crypto_, QStringLiteral("app"),
                                                                      accounts_.account(email)->accountId, kWebOrigin);
        QCoro::waitFor(files.retire(crypto_.get(), scope, QString()));
    }
}

// This has to be the file the program itself reads, or neither the service addresses nor the
// resume switch would reach it.
QString ProgramAccountHome::preferencesFile() const { return home_ + QStringLiteral("/config/Tavlimo/Tavlimo.ini"); }

// Does nothing for an unknown email. It is called after a sign-in, because the account id the
// relay needs exists only once the account is registered.
void ProgramAccountHome::serve(const QString& email)
{
    if (const FakeAccountService::Account* account = accounts_.account(email))
        relay_.serveAccount(account->accountId);
}

// The session lives just for this call; what stays behind is what it wrote to the keychain and the
// preferences file.
bool ProgramAccountHome::signInTheProgram(const QString& email, const QString& password)
{
    KeychainSecureStore keychain;
    SettingsPreferenceStore preferences(preferencesFile());
    OrvantaAccountSession::Environment environment;
    environment.deviceIdProvider = [] { return QStringLiteral("server_00000000-0000-4000-8000-0000000000aa"); };
    environment.accountTrustRemover = [](std::optional<QString>) -> QCoro::Task<int> { co_return 0; };
    OrvantaAccountSession session(accounts_.config(kWebOrigin), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); },
                                  keychain, preferences, Clock::system(), std::move(environment),
                                  OrvantaAccountSession::Options {});
    // An account the service already knows is signed in to; an unknown email is registered with
    // the fake service's fixed code.
    const AuthResult result = accounts_.account(email)
                                  ? QCoro::waitFor(session.signIn(email, password))
                                  : QCoro::waitFor(session.registerAccount(FakeAccountService::kCode, email, password));
    // A sign-in without a clipboard account record counts as failed. The account id is stored
    // after this check, so a failed first attempt leaves resumeSyncInTheProgram() returning false.
    if (!result.ok() || !QCoro::waitFor(session.clipboardAccountRecord()))
        return false;
    programAccountId_ = session.state().profile()->accountId();
    serve(email);
    return true;
}

// Needs a successful signInTheProgram() first. The key carries both account and origin: account
// "42" gives "clipboard.resume.app.42." followed by the web origin, so the switch applies to that
// pair alone.
bool ProgramAccountHome::resumeSyncInTheProgram()
{
    if (!programAccountId_)
        return false;
    SettingsPreferenceStore preferences(preferencesFile());
    return preferences.setBool(QStringLiteral("clipboard.resume.app.%1.%2").arg(*programAccountId_, kWebOrigin), true);
}

std::vector<QString> ProgramAccountHome::enabledDevices() const
{
    std::vector<QString> enabled;
    const Json list = relay_.deviceList();
    for (const Json& device : list.at("devices"))
        if (device.at("status").get<std::string>() == "enabled")
            enabled.push_back(QString::fromStdString(device.at("device_id").get<std::string>()));
    return enabled;
}

bool ProgramAccountHome::waitForTheProgramsDevice(int timeoutMs)
{
    return waitUntil([&] {
        // Empty while there is no second device or it has no id yet. An empty value differs from
        // every device id, so any enabled device with a ready stream then counts as the program's.
        const std::optional<QString> phone = phone_ ? phone_->controller().deviceId() : std::nullopt;
        for (const QString& device : enabledDevices())
            if (device != phone && !relay_.readyStreams(device).isEmpty())
                return true;
        return false;
    }, timeoutMs);
}

bool ProgramAccountHome::enableSecondDevice(const QString& email, const QString& password)
{
    phone_ = std::make_unique<ClipboardControllerRig>(clock_, accounts_, kWebOrigin, phoneFolder_.path());
    // Set before signing in and starting, so that the second device finds the local relay from its
    // first request.
    phone_->preferences.setString(ClipboardRelayConfig::kApiBaseKey, relay_.address().toString());
    if (!phone_->signIn(email, password))
        return false;
    // Placed between sign-in and start: the sign-in may have just created the account, and the
    // relay has to serve it before sync is switched on.
    serve(email);
    // Compared with a filled `true`, so an empty result from run() fails just as `false` does.
    if (!phone_->start() || phone_->run(phone_->controller().setEnabled(true)) != std::optional<bool>(true))
        return false;
    return waitUntil([&] { return phone_->controller().streamReady(); });
}

std::string ProgramAccountHome::seen() const
{
    QString lines;
    // The cast is there because http() is not callable on a const service; the requests are only
    // read.
    for (const HttpRequest& request : const_cast<FakeAccountService&>(accounts_).http().requests())
        lines += QStringLiteral("account service: %1 %2\n").arg(QString::fromLatin1(request.method), request.target);
    for (const FakeClipboardRelay::Request& request : relay_.requests())
        lines += QStringLiteral("relay: %1 %2 %3\n").arg(request.method, request.target, request.rejection);
    lines += QStringLiteral("relay devices: %1; ready streams: %2\n")
                 .arg(QString::fromStdString(relay_.deviceList().at("devices").dump()))
                 .arg(relay_.readyStreams().size());
    return lines.toStdString();
}

bool ProgramAccountHome::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The qualified name picks the free function, as a plain waitUntil would be this member again.
    // The clock is set before each check, so `done` sees the current time plus the offset.
    return test::waitUntil([&] {
        clock_.setNow(QDateTime::currentDateTimeUtc().addMSecs(clockAhead_.count()));
        return done();
    }, timeoutMs);
}

// Offsets add up: 5 seconds and then 10 leave the clock 15 seconds ahead. It is also moved at
// once, so the change holds before the next wait.
void ProgramAccountHome::letTimePassOnTheSecondDevice(std::chrono::milliseconds by)
{
    clockAhead_ += by;
    clock_.setNow(QDateTime::currentDateTimeUtc().addMSecs(clockAhead_.count()));
}

} // namespace tavlimo::test
