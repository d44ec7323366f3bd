#pragma once

#include "app/core/config/account_service_config.h"
#include "app/core/services/account/zk/zk_account_record.h"
#include "app/core/utils/json.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_rsa_signer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tavlimo {
class PreferenceStore;
class SecureStore;
} // namespace tavlimo

namespace tavlimo::test {

// The maker's account service as the account client speaks to it, as a real HTTP server on
// 127.0.0.1: the thirteen operations with their bodies and error codes, accounts that keep what
// the client sent (auth hash, protected user key, salt, KDF parameters), RS256 access tokens
// minted with a test key and published in its JWKS, and failures a test scripts per route.
class FakeAccountService {
public:
    enum class Route {
        prelogin,
        login,
        registerAccount,
        resetPassword,
        kdfUpgrade,
        sendCode,
        refresh,
        logout,
        getMe,
        deleteMe,
        clipboardToken,
        jwks,
    };

    struct Account {
        QString accountId;
        QString email;
        int authVersion = 1;
        QString password; // only for an account still at version 0
        QString authHash;
        QString protectedUserKey;
        QString salt;
        Json kdf;
        QString userKeyId;
        bool recoveryEnabled = false;
        std::optional<QString> nickname;
        // A second factor the service asks for at every login; the "expires_in" it names (absent:
        // none is sent).
        bool mfaRequired = false;
        Json mfaExpiresIn;
        // Sent with every successful login as {"kdf": …}.
        std::optional<Json> kdfUpgradeProposal;
        // The user key that the account's devices unwrapped at their sign-in (see storedKeyRecord).
        QByteArray deviceUserKey;
    };

    static inline const QString kKid = QStringLiteral("test-key-1");
    // Every code the service e-mails.
    static inline const QString kCode = QStringLiteral("135790");

    FakeAccountService();

    QString origin() const { return http_.origin(); }
    // This service as the account client's configuration.
    AccountServiceConfig config(const QString& webOrigin = QStringLiteral("https://tavlimo.test")) const;
    LocalHttpServer& http() { return http_; }

    // An account that still signs in with its password (version 0); its salt and KDF
    // parameters are what the prelogin offers for the upgrade.
    Account& addLegacyAccount(const QString& email, const QString& password,
                              const QString& salt = QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="));
    Account* account(const QString& email);
    // A device that signed in earlier, as its stored session holds it: the account's id (the
    // account is created, still at version 0, when missing) and a fresh refresh token of it.
    std::pair<QString, QString> storedSignIn(const QString& email);
    // What a device of that account keeps after its zero-knowledge sign-in: the clipboard keys
    // of the account's user key bound to this service and `webOrigin`, beside the protected user
    // key. The real service never holds a user key; this one keeps one per account so that the
    // devices a test restores with storedSignIn share it, as devices that typed the password do.
    ZkAccountRecord storedKeyRecord(const QString& email,
                                    const QString& webOrigin = QStringLiteral("https://tavlimo.test"));
    // Leaves in a device's keychain and preferences what a sign-in of `email` there leaves for
    // the next start to restore: the profile, a refresh token and the key record.
    void leaveStoredSignIn(const QString& email, SecureStore& keychain, PreferenceStore& preferences);
    std::vector<QString> emails() const;

    int accessTokenLifetimeSeconds = 900;
    bool rotateRefreshTokens = false;
    // The service's time in seconds since the epoch (the wall clock unless a test sets it).
    std::function<qint64()> nowSeconds;

    QString mintAccessToken(const QString& accountId, int lifetimeSeconds);
    Json jwksDocument() const;
    const TestRsaSigner& signer() const { return TestRsaSigner::shared(); }

    // Replies that win over the service's own for a route: the next `times` requests, or all.
    void failNext(Route route, HttpReply reply, int times = 1);
    void failAlways(Route route, HttpReply reply);
    void clearFailures();

    int requestCount(Route route) const;
    std::vector<HttpRequest> requestsTo(Route route) const;
    std::optional<HttpRequest> lastRequest(Route route) const;
    // Access tokens that a logout request carried.
    const QStringList& loggedOut() const { return loggedOut_; }
    // Refresh tokens the service still honours.
    QStringList liveRefreshTokens() const;

private:
    struct Scripted {
        HttpReply reply;
        int remaining = 0; // < 0: always
    };

    HttpReply handle(const HttpRequest& request);
    HttpReply route(Route route, const HttpRequest& request);
    static std::optional<Route> routeOf(const HttpRequest& request);
    HttpReply prelogin(const Json& body);
    HttpReply login(const Json& body);
    HttpReply registerAccount(const Json& body);
    HttpReply resetPassword(const Json& body);
    HttpReply kdfUpgrade(const HttpRequest& request);
    HttpReply sendCode(const Json& body);
    HttpReply refresh(const Json& body);
    HttpReply logout(const HttpRequest& request);
    HttpReply getMe(const HttpRequest& request);
    HttpReply deleteMe(const HttpRequest& request);
    HttpReply clipboardToken(const HttpRequest& request);
    HttpReply sessionReply(Account& account);
    // The account whose access token the request carries, after checking its signature and time.
    Account* bearerAccount(const HttpRequest& request);
    void takeCredentials(Account& account, const Json& body);

    LocalHttpServer http_;
    std::map<QString, Account> accounts_; // by lower-cased e-mail
    std::map<QString, QString> refreshTokens_; // token -> account id
    std::map<QString, std::pair<QString, qint64>> accessTokens_; // token -> (account id, expiry)
    std::map<Route, Scripted> scripted_;
    QStringList loggedOut_;
    int serial_ = 0;
};

} // namespace tavlimo::test
