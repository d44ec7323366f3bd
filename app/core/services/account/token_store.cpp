/*
 * Keeps what must survive a restart: the refresh token as a keychain item, the profile and the
 * cached signing keys as JSON text in the preferences. Reads return null both for an absent entry
 * and for one that can't be used, so callers need a single fallback. Writes report success as a
 * bool, while deletions report nothing to the caller.
 */
#include "app/core/services/account/token_store.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/utils/outside_json.h"
#include "app/core/utils/secret_bytes.h"

#include <cmath>

namespace tavlimo {

TokenStore::TokenStore(SecureStore& keychain, PreferenceStore& preferences)
    : keychain_(keychain)
    , preferences_(preferences)
{
}

QCoro::Task<bool> TokenStore::writeRefreshToken(QString token)
{
    QByteArray bytes = token.toUtf8();
    const bool written = co_await keychain_.write(kRefreshTokenItem, bytes);
    wipeBytes(bytes);
    if (!written)
        logger_.severe(QStringLiteral("secure storage 写 refresh token 失败（不降级明文）: ")
                       + QStringLiteral("keychain refused the write"));
    // On false nothing has been stored anywhere else, so the caller must treat the token as not
    // saved.
    co_return written;
}

QCoro::Task<std::optional<QString>> TokenStore::readRefreshToken()
{
    SecureReadResult stored = co_await keychain_.read(kRefreshTokenItem);
    if (stored.notFound())
        co_return std::nullopt;
    // An absent item is normal and stays silent; any other failure is logged. The caller gets null
    // either way.
    if (!stored.found()) {
        logger_.warning(QStringLiteral("读取 refresh token 失败: ") + stored.error);
        co_return std::nullopt;
    }
    QString token = QString::fromUtf8(stored.value);
    wipeBytes(stored.value);
    co_return token;
}

QCoro::Task<> TokenStore::deleteRefreshToken()
{
    // Awaited into a local: g++ 12 resumes a dead frame after `!co_await f()`.
    const bool removed = co_await keychain_.remove(kRefreshTokenItem);
    if (!removed)
        logger_.warning(QStringLiteral("删除 refresh token 失败: ") + QStringLiteral("keychain refused the delete"));
}

QCoro::Task<bool> TokenStore::writeProfile(AccountProfile profile)
{
    co_return preferences_.setString(kProfileKey, json::dump(profile.toJson()));
}

QCoro::Task<std::optional<AccountProfile>> TokenStore::readProfile()
{
    const auto text = preferences_.getString(kProfileKey);
    if (!text)
        co_return std::nullopt;
    const auto parsed = json::parse(*text);
    if (!parsed)
        co_return std::nullopt;
    co_return AccountProfile::fromJson(*parsed);
}

QCoro::Task<> TokenStore::deleteProfile()
{
    preferences_.remove(kProfileKey);
    co_return;
}

QCoro::Task<> TokenStore::clearAll()
{
    // A refused keychain delete is only logged, so the profile is removed regardless. The cached
    // signing keys stay, as they belong to the service and not to an account.
    co_await deleteRefreshToken();
    co_await deleteProfile();
}

QCoro::Task<std::optional<TokenStore::CachedJwks>> TokenStore::readJwks()
{
    const auto text = preferences_.getString(kJwksCacheKey);
    if (!text)
        co_return std::nullopt;
    // The document inside is the service's own, kept as it came.
    const auto parsed = json::parseOutside(text->toUtf8());
    if (!parsed || !parsed->is_object())
        co_return std::nullopt;
    const auto document = parsed->find("doc");
    if (document == parsed->end() || !document->is_object())
        co_return std::nullopt;
    // Whole numbers are tried first because a double holds them exactly only up to 2^53.
    if (const auto whole = json::integerField(*parsed, "fetchedAt"))
        co_return CachedJwks {*document, *whole};
    // For example, 1700000000000.9 becomes 1700000000000. The limit lies just below 2^63, about
    // 9.22e18, beyond which the cast would be undefined.
    const auto fetchedAt = json::numberField(*parsed, "fetchedAt");
    // A fraction is dropped; a value no 64-bit count can hold reads as unreadable.
    if (!fetchedAt || !std::isfinite(*fetchedAt) || std::fabs(*fetchedAt) >= 9.2e18)
        co_return std::nullopt;
    co_return CachedJwks {*document, static_cast<qint64>(std::trunc(*fetchedAt))};
}

QCoro::Task<bool> TokenStore::writeJwks(Json document, qint64 fetchedAtMs)
{
    Json cache = Json::object();
    // readJwks() looks for these same two key names, so change them together.
    cache["doc"] = std::move(document);
    cache["fetchedAt"] = fetchedAtMs;
    co_return preferences_.setString(kJwksCacheKey, json::dump(cache));
}

} // namespace tavlimo
