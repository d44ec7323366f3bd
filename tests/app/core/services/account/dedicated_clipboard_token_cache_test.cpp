/*
 * Checks which exchange replies the clipboard token cache accepts, how long it reuses a token, and
 * how it treats refused, simultaneous and overtaken exchanges. A test queues replies and calls
 * get; the cache then runs the scripted exchange, which takes the next reply and may wait at a
 * gate until the test releases it. Cache and reply builder share one virtual clock, so tokens age
 * only when a test advances it. A reply has to be queued before every exchange that is expected to
 * run, and the call counter tells whether one did.
 */
#include "app/core/services/account/dedicated_clipboard_token_cache.h"

#include "app/core/services/account/clipboard_token_transient_exception.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// The exchange as the cache sees it: answers that the test hands out, one per request, or held
// back until the test releases them.
class ScriptedExchange {
public:
    // Counts exchanges as they start, so one still held at the gate is included.
    int calls = 0;
    // Taken from the front without a check for emptiness: an exchange that no test step queued a
    // reply for is undefined behaviour, not a clean test failure.
    std::deque<ApiResult> answers;
    bool hold = false;

    DedicatedClipboardTokenCache::Exchange function()
    {
        // A plain lambda that passes on the task of answer(), not a coroutine itself. A suspended
        // exchange thus refers to this object and not to the closure, but the object must outlive
        // any exchange in flight.
        return [this](QString) -> QCoro::Task<ApiResult> { return answer(); };
    }

    void release()
    {
        // The list is moved out first because a resumed coroutine can run on into another exchange
        // that waits again and appends to held_, which would invalidate the loop's iterators.
        auto waiting = std::move(held_);
        held_.clear();
        for (auto handle : waiting)
            handle.resume();
    }

private:
    // Awaitable that lets the coroutine straight through while hold is off and otherwise parks its
    // handle in the owner's list. hold is read just once, on arrival: clearing it later wakes
    // nobody, that takes release().
    struct Gate {
        ScriptedExchange* owner;
        bool await_ready() const noexcept { return !owner->hold; }
        void await_suspend(std::coroutine_handle<> handle) { owner->held_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<ApiResult> answer()
    {
        ++calls;
        // The reply is taken before the gate, so replies go out in the order of the calls and not
        // of the releases. An exchange held with "cb-old" keeps it even if a later one has
        // finished with "cb-new".
        ApiResult next = answers.front();
        answers.pop_front();
        Gate gate {this};
        co_await std::move(gate);
        co_return next;
    }

    std::vector<std::coroutine_handle<>> held_;
};

ApiResult reply(const Json& body)
{
    ApiResult result;
    result.ok = true;
    result.status = 200;
    result.errorType = AuthErrorType::none;
    result.body = body;
    return result;
}

// 403, 429 and 0 all become the type unknown, so the status is what separates a final refusal from
// an outage in the tests below.
ApiResult refused(int status)
{
    ApiResult result;
    result.status = status;
    result.errorType = status >= 500 ? AuthErrorType::server : AuthErrorType::unknown;
    return result;
}

class ClipboardTokenCacheTest : public ::testing::Test {
protected:
    test::VirtualClock clock;
    ScriptedExchange exchange;
    // Declared after the clock and the exchange because it is built from both; members are
    // destroyed in reverse order, so the cache goes first.
    DedicatedClipboardTokenCache cache {exchange.function(), clock};

    qint64 nowS() const { return clock.nowMs() / 1000; }

    // exp is an absolute time in seconds taken from the clock at the moment of the call, while
    // expires_in is a duration. A reply built before the clock advances therefore has less of its
    // exp left afterwards.
    Json good(qint64 expIn = 600, Json expiresIn = 300, const char* token = "cb-1")
    {
        return Json {{"token_type", "Bearer"}, {"aud", Json::array({"tavlimo-clipboard"})}, {"app_id", "tavlimo"},
                     {"access_token", token}, {"exp", nowS() + expIn}, {"expires_in", expiresIn}};
    }

    // Turns the time left into an absolute expiry at the current clock. To keep the same expiry
    // after advancing, a test has to subtract the time passed, as in 3'600'000 - 269'000.
    std::optional<QString> get(qint64 accessLeftMs = 3'600'000, const QString& access = QStringLiteral("at-1"))
    {
        return QCoro::waitFor(cache.get(access, clock.nowMs() + accessLeftMs));
    }
};

Json with(Json map, const char* key, Json value)
{
    map[key] = std::move(value);
    return map;
}

} // namespace

TEST_F(ClipboardTokenCacheTest, RepliesThatFailACheckGiveNothing)
{
    struct Case { const char* name; Json body; };
    const std::vector<Case> cases = {
        {"aud as text", with(good(), "aud", "tavlimo-clipboard")},
        {"aud twice", with(good(), "aud", Json::array({"tavlimo-clipboard", "tavlimo-clipboard"}))},
        {"exp 0", with(good(), "exp", 0)},
        {"exp negative", with(good(), "exp", -5)},
        {"exp with a fraction", with(good(), "exp", double(nowS()) + 600.5)},
        {"exp as text", with(good(), "exp", std::to_string(nowS() + 600))},
        {"other token type", with(good(), "token_type", "MAC")},
        {"other app", with(good(), "app_id", "else")},
        {"empty token", with(good(), "access_token", "")},
        {"usable for less than the margin", good(600, 20)},
    };
    // Each row also shows that the refused reply before it was not kept: a cached token would be
    // returned here without a new exchange. In the last row a lifetime of 20 s is already below
    // the 30 s margin.
    for (const auto& c : cases) {
        exchange.answers.push_back(reply(c.body));
        EXPECT_FALSE(get()) << c.name;
    }
    exchange.answers.push_back(reply(with(good(), "expires_in", 300.0)));
    EXPECT_EQ(get(), QStringLiteral("cb-1")) << "1.0 counts as a whole number";
}

TEST_F(ClipboardTokenCacheTest, ATokenIsReusedUntilThirtySecondsBeforeItsEarliestLimit)
{
    // exp 600 s ahead, lifetime 300 s, access token good for an hour: reused for 270 s.
    exchange.answers.push_back(reply(good(600, 300, "cb-1")));
    EXPECT_EQ(get(), QStringLiteral("cb-1"));
    clock.advance(269s);
    EXPECT_EQ(get(3'600'000 - 269'000), QStringLiteral("cb-1"));
    EXPECT_EQ(exchange.calls, 1);
    // At 269 s one second of reuse is left; at exactly 270 s the token counts as spent, so the
    // limit itself is excluded.
    clock.advance(1s);
    exchange.answers.push_back(reply(good(600, 300, "cb-2")));
    EXPECT_EQ(get(3'600'000 - 270'000), QStringLiteral("cb-2"));
    EXPECT_EQ(exchange.calls, 2);
}

TEST_F(ClipboardTokenCacheTest, TheAccessTokensExpiryBoundsTheClipboardToken)
{
    const qint64 accessExpiry = clock.nowMs() + 100'000;
    exchange.answers.push_back(reply(good(600, 300, "cb-1")));
    EXPECT_EQ(QCoro::waitFor(cache.get(QStringLiteral("at-1"), accessExpiry)), QStringLiteral("cb-1"));
    clock.advance(69s);
    EXPECT_EQ(QCoro::waitFor(cache.get(QStringLiteral("at-1"), accessExpiry)), QStringLiteral("cb-1"));
    clock.advance(1s);
    // The access token had 100 s, so reuse ends after 70 s. With 30 s left it is not worth an
    // exchange either: the counter stays at 1 and no second reply is queued.
    EXPECT_FALSE(QCoro::waitFor(cache.get(QStringLiteral("at-1"), accessExpiry)));
    EXPECT_EQ(exchange.calls, 1);
}

TEST_F(ClipboardTokenCacheTest, RefusalsGiveNothingAndOutagesAreTransient)
{
    exchange.answers.push_back(refused(403));
    EXPECT_FALSE(get());
    exchange.answers.push_back(reply(good()));
    EXPECT_EQ(get(), QStringLiteral("cb-1")) << "nothing was cached after the refusal";

    // Drops "cb-1"; otherwise it would be served from the cache and the failing replies below
    // would never be asked for.
    cache.invalidate();
    for (int status : {503, 429, 0}) {
        exchange.answers.push_back(refused(status));
        // The failure is caught as a pointer and rethrown to check its type; an exception of
        // another type escapes the handler and fails the test.
        const std::exception_ptr failure = test::waitForFailure(cache.get(QStringLiteral("at-1"), clock.nowMs() + 3'600'000));
        ASSERT_TRUE(failure) << status;
        try {
            std::rethrow_exception(failure);
        } catch (const ClipboardTokenTransientException& transient) {
            EXPECT_STREQ(transient.what(), "clipboard_token_transient:exchange_unavailable") << status;
        }
    }
}

TEST_F(ClipboardTokenCacheTest, SimultaneousCallersShareOneExchange)
{
    // Holding the reply keeps the first exchange in flight while the second caller arrives. With a
    // single reply queued, that caller has to join the running exchange.
    exchange.hold = true;
    exchange.answers.push_back(reply(good()));
    auto first = cache.get(QStringLiteral("at-1"), clock.nowMs() + 3'600'000);
    auto second = cache.get(QStringLiteral("at-1"), clock.nowMs() + 3'600'000);
    exchange.hold = false;
    exchange.release();
    EXPECT_EQ(QCoro::waitFor(std::move(first)), QStringLiteral("cb-1"));
    EXPECT_EQ(QCoro::waitFor(std::move(second)), QStringLiteral("cb-1"));
    EXPECT_EQ(exchange.calls, 1);
}

TEST_F(ClipboardTokenCacheTest, AnExchangeOvertakenByInvalidateFinishesIntoNothing)
{
    exchange.hold = true;
    exchange.answers.push_back(reply(good(600, 300, "cb-old")));
    // A QCoro task starts running when it is called, so this exchange has already taken "cb-old"
    // and waits at the gate when invalidate() comes.
    auto pending = cache.get(QStringLiteral("at-1"), clock.nowMs() + 3'600'000);
    cache.invalidate();
    exchange.hold = false;
    exchange.answers.push_back(reply(good(600, 300, "cb-new")));
    EXPECT_EQ(get(), QStringLiteral("cb-new")) << "the running exchange no longer blocks a new one";
    exchange.release();
    EXPECT_FALSE(QCoro::waitFor(std::move(pending)));
    // No reply is left in the queue, so this token has to come from the cache: the late "cb-old"
    // neither reached its own caller nor replaced the newer token.
    EXPECT_EQ(get(), QStringLiteral("cb-new"));
}
