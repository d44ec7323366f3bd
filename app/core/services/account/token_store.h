#pragma once

#include "app/core/services/account/account_models.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace tavlimo {

class PreferenceStore;
class SecureStore;

// What the account session keeps across restarts: the refresh token in the keychain (never
// anywhere else), the profile and the cached signing-key document in the preferences. The
// access token is never stored. Keychain failures never raise: a write gives false, a read null.
class TokenStore {
public:
    static inline const QString kRefreshTokenItem = QStringLiteral("account_refresh_token");
    static inline const QString kProfileKey = QStringLiteral("account_profile");
    static inline const QString kJwksCacheKey = QStringLiteral("account_jwks_cache");

    struct CachedJwks {
        Json document;
        qint64 fetchedAtMs = 0;
    };

    TokenStore(SecureStore& keychain, PreferenceStore& preferences);

    QCoro::Task<bool> writeRefreshToken(QString token);
    QCoro::Task<std::optional<QString>> readRefreshToken();
    QCoro::Task<> deleteRefreshToken();

    // False when the preference store refused the write.
    QCoro::Task<bool> writeProfile(AccountProfile profile);
    // Null when absent or unreadable.
    QCoro::Task<std::optional<AccountProfile>> readProfile();
    QCoro::Task<> deleteProfile();

    // The refresh token, then the profile; the signing-key cache stays.
    QCoro::Task<> clearAll();

    QCoro::Task<std::optional<CachedJwks>> readJwks();
    QCoro::Task<bool> writeJwks(Json document, qint64 fetchedAtMs);

private:
    SecureStore& keychain_;
    PreferenceStore& preferences_;
    Logger logger_ {QStringLiteral("TokenStore")};
};

} // namespace tavlimo
