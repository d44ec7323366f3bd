/*
 * Trades the account's access token for a clipboard-scoped one and caches the result until shortly
 * before it expires. get() answers from the cache or joins the one exchange in flight, which
 * fetch() runs. invalidate() raises generation_, by which a running fetch() notices that its
 * result is outdated and leaves the cache alone. Temporary failures are thrown; refusals and
 * unusable replies give nullopt.
 */
#include "app/core/services/account/dedicated_clipboard_token_cache.h"

#include "app/core/services/account/clipboard_token_transient_exception.h"

#include <algorithm>
#include <cmath>

namespace tavlimo {

namespace {

// Taken off every expiry, so no token is handed out within its last 30 seconds.
constexpr qint64 kSkewMs = 30'000;
constexpr double kMaxSeconds = 8'640'000'000'000.0;

// A positive whole number of seconds: finite, above 0, within 8.64e12 and without fraction
// (1.0 counts as 1).
std::optional<qint64> positiveInteger(const Json& reply, const char* key)
{
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // The range is tested before the cast because converting a double too large for qint64 is
    // undefined. The upper limit also keeps the later multiplication by 1000 from overflowing.
    if (!std::isfinite(value) || value <= 0 || value > kMaxSeconds || std::trunc(value) != value)
        return std::nullopt;
    return static_cast<qint64>(value);
}

bool acceptable(const Json& reply)
{
    const auto audience = reply.find("aud");
    // The audience must be an array with this single entry; a plain string or a second audience is
    // refused.
    const bool audienceIsOurs = audience != reply.end() && audience->is_array() && audience->size() == 1
        && (*audience)[0].is_string() && (*audience)[0].get<std::string>() == "tavlimo-clipboard";
    const auto token = json::stringField(reply, "access_token");
    return json::stringField(reply, "token_type") == QLatin1String("Bearer") && audienceIsOurs
        && json::stringField(reply, "app_id") == QLatin1String("tavlimo") && token && !token->isEmpty();
}

} // namespace

DedicatedClipboardTokenCache::DedicatedClipboardTokenCache(Exchange exchange, Clock& clock)
    : exchange_(std::move(exchange))
    , clock_(clock)
{
}

QCoro::Task<std::optional<QString>> DedicatedClipboardTokenCache::get(QString accessToken, qint64 accessExpiresAtMs)
{
    if (accessToken_ != accessToken) {
        invalidate();
        accessToken_ = accessToken;
    }
    // For one access token the bound only shrinks: after a call with 10:00, a later call with
    // 10:05 still works with 10:00.
    accessExpiryBoundMs_ = std::min(accessExpiryBoundMs_.value_or(accessExpiresAtMs), accessExpiresAtMs);
    const qint64 now = clock_.nowMs();
    if (now >= *accessExpiryBoundMs_ - kSkewMs)
        co_return std::nullopt;
    tokenUsableUntilMs_ = std::min(tokenUsableUntilMs_, *accessExpiryBoundMs_ - kSkewMs);
    if (token_ && now < tokenUsableUntilMs_)
        co_return std::optional<QString>(token_);
    // A finished exchange is not joined again, so after a failure or refusal the next call sends a
    // new request.
    if (!inFlight_ || inFlight_->isDone())
        inFlight_.emplace(fetch(accessToken, generation_, now));
    // A copy: invalidate() may replace the member while this caller waits.
    const SharedTask<std::optional<QString>> exchange = *inFlight_;
    auto awaited = co_await exchange;
    co_return awaited;
}

void DedicatedClipboardTokenCache::invalidate()
{
    // A running exchange is not cancelled. Its waiters hold their own copy of the task and receive
    // nullopt once it ends.
    ++generation_;
    accessToken_.reset();
    accessExpiryBoundMs_.reset();
    token_.reset();
    tokenUsableUntilMs_ = 0;
    inFlight_.reset();
}

QCoro::Task<std::optional<QString>> DedicatedClipboardTokenCache::fetch(QString accessToken, quint64 generation,
                                                                        qint64 startedAtMs)
{
    ApiResult reply;
    try {
        reply = co_await exchange_(accessToken);
    } catch (...) {
        if (generation_ == generation)
            throw ClipboardTokenTransientException(QStringLiteral("exchange_failed"));
        co_return std::nullopt;
    }
    if (generation_ != generation)
        co_return std::nullopt;
    if (!reply.ok) {
        // Status 0, 429 and 500 upwards count as temporary; a 401 or 403, for example, falls
        // through to the refusal below.
        if (reply.errorType == AuthErrorType::network || reply.status == 0 || reply.status == 429
            || reply.status >= 500)
            throw ClipboardTokenTransientException(QStringLiteral("exchange_unavailable"));
        co_return std::nullopt; // refused: nothing cached, the next call asks again
    }
    if (!acceptable(reply.body))
        co_return std::nullopt;
    const auto until = usableUntil(reply.body, startedAtMs);
    // The clock is read again because the exchange itself took time.
    if (!until || clock_.nowMs() >= *until)
        co_return std::nullopt;
    token_ = json::stringField(reply.body, "access_token");
    tokenUsableUntilMs_ = *until;
    co_return std::optional<QString>(token_);
}

std::optional<qint64> DedicatedClipboardTokenCache::usableUntil(const Json& reply, qint64 startedAtMs) const
{
    const auto exp = positiveInteger(reply, "exp");
    const auto expiresIn = positiveInteger(reply, "expires_in");
    if (!exp || !expiresIn)
        return std::nullopt;
    // Lifetime counts from before the request, so travel time can only shorten it. Started at
    // 1,000,000 ms with expires_in 300 and exp 1,250, the deadline is the smaller of 1,300,000 and
    // 1,250,000; less the margin, the token is usable until 1,220,000.
    qint64 deadline = std::min(*exp * 1000, startedAtMs + *expiresIn * 1000);
    if (accessExpiryBoundMs_)
        deadline = std::min(deadline, *accessExpiryBoundMs_);
    return deadline - kSkewMs;
}

} // namespace tavlimo
