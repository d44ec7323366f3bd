/*
 * Runs the account API client through real HTTP exchanges with a server inside the test process
 * and checks both the ApiResult it returns and the requests it sent. The fixture's server answers
 * with whatever `next` holds, so a test sets the reply first, runs a client call to its end and
 * then reads the result or the last recorded request. Failures come back as values in the result,
 * with status 0 where no usable HTTP reply exists. The client takes its time from a virtual clock,
 * so the time-out test needs no real waiting.
 */
#include "app/core/services/account/orvanta_api_client.h"

#include "app/core/utils/outside_json.h"
#include "tests/support/hostile_json.h"
#include "tests/support/local_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/resident_memory.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;
using namespace tavlimo::test;
using namespace std::chrono_literals;

namespace {

class ApiClientTest : public ::testing::Test {
protected:
    // The handler copies this value when a request arrives, so it has to be set before the call
    // and stays in force for later requests until replaced. It is declared ahead of the server so
    // that it is built before the handler can read it and destroyed after the server.
    HttpReply next = HttpReply::json(200, Json::object());
    LocalHttpServer server {[this](const HttpRequest&) { return next; }};
    VirtualClock clock;
    // The client reaches this through a lambda that captures `this`, so a test can swap the
    // language source after the client has been built.
    std::function<QCoro::Task<QString>()> locale = []() -> QCoro::Task<QString> { co_return QStringLiteral("fr"); };
    // Must stay below the server, the locale and the clock: members are initialised in declaration
    // order, and this one reads the server's origin at once.
    OrvantaApiClient client {AccountServiceConfig(server.origin(), QStringLiteral("https://tavlimo.test")),
                             [this] { return locale(); }, clock};

    // Spins a Qt event loop until the task ends, so network events are still handled while the
    // test blocks here.
    ApiResult run(QCoro::Task<ApiResult> task) { return QCoro::waitFor(std::move(task)); }
    // Needs at least one request to have reached the server, since back() on an empty container is
    // undefined.
    const HttpRequest& last() const { return server.requests().back(); }
    QString lastBody() const { return QString::fromUtf8(last().body); }
};

// The key order matters, because request bodies are compared as text and these members are
// expected in this order within them.
Json credentials()
{
    return Json {{"auth_hash", "NEW"}, {"kdf_version", 1}, {"kdf", Json {{"alg", "argon2id"}, {"m", 65536}, {"t", 3}, {"p", 4}}},
                 {"salt", "c2FsdA=="}, {"protected_user_key", "1.puk"}};
}

} // namespace

// A known error code outranks the HTTP status: 500 with rate_limited gives rateLimited, while 503
// without a code falls back to its status and gives server. A null `code` in a row means that
// errorCode must be empty.
TEST_F(ApiClientTest, RefusalsMapToErrorTypesCodeFirst)
{
    struct Case { int status; const char* body; AuthErrorType type; const char* code; };
    // In the 503 row `error` is a string rather than an object, so there is no code to read. In
    // the 418 row the code matches no type, yet it still has to reach the caller as errorCode.
    const Case cases[] = {
        {500, R"({"error":{"code":"rate_limited"}})", AuthErrorType::rateLimited, "rate_limited"},
        {401, "", AuthErrorType::invalidCredentials, nullptr},
        {403, "", AuthErrorType::unknown, nullptr},
        {404, R"({"error":{"code":"account_not_found"}})", AuthErrorType::emailNotFound, "account_not_found"},
        {400, R"({"error":{"code":"invalid_purpose"}})", AuthErrorType::invalidCode, "invalid_purpose"},
        {409, R"({"error":{"code":"email_taken"}})", AuthErrorType::emailTaken, "email_taken"},
        {400, R"({"error":{"code":"weak_password"}})", AuthErrorType::passwordPolicy, "weak_password"},
        {401, R"({"error":{"code":"invalid_refresh_token"}})", AuthErrorType::invalidCredentials, "invalid_refresh_token"},
        {403, R"({"error":{"code":"account_suspended"}})", AuthErrorType::server, "account_suspended"},
        {426, "", AuthErrorType::upgradeRequired, nullptr},
        {429, "", AuthErrorType::rateLimited, nullptr},
        {503, R"({"error":"busy"})", AuthErrorType::server, nullptr},
        {418, R"({"error":{"code":"teapot"}})", AuthErrorType::unknown, "teapot"},
    };
    for (const auto& c : cases) {
        next = HttpReply::bytes(c.status, QByteArray(c.body));
        const ApiResult result = run(client.prelogin(QStringLiteral("a@x")));
        EXPECT_FALSE(result.ok) << c.status << ' ' << c.body;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errorType, c.type) << c.status << ' ' << c.body;
        EXPECT_EQ(result.errorCode, c.code ? std::optional(QString::fromLatin1(c.code)) : std::nullopt) << c.body;
    }
}

// The status alone makes a refresh succeed here; an empty, non-object or unparsable body leaves
// the result with no members instead of turning it into a failure.
TEST_F(ApiClientTest, SuccessBodiesThatAreNotObjectsReadAsEmpty)
{
    for (const char* body : {"", "[]", "not json", R"({"x":1})"}) {
        next = HttpReply::bytes(200, QByteArray(body));
        const ApiResult result = run(client.refresh(QStringLiteral("rt")));
        EXPECT_TRUE(result.ok) << body;
        EXPECT_EQ(result.errorType, AuthErrorType::none);
        EXPECT_EQ(result.body.size(), QByteArrayView(body) == "{\"x\":1}" ? 1u : 0u) << body;
    }
}

TEST_F(ApiClientTest, RepliesNestedDeeperThanTheLimitReadAsNoJson)
{
    // `members` is the number of top-level members expected in the parsed body, 0 where the reply
    // must count as no JSON at all.
    struct Case { const char* name; int status; QByteArray body; std::size_t members; };
    // The last two rows pin the boundary from both sides: the limit itself as argument is refused,
    // the limit minus one is accepted.
    const Case cases[] = {
        // 400 KB of nesting: copying such a value recursed once per level and overran the stack.
        {"400 KB of nesting", 200, nestedObject(200'000), 0},
        {"a refusal nested as deep", 400, nestedObject(200'000, R"("error":{"code":"rate_limited"})"), 0},
        {"one level past the limit", 200, nestedObject(json::kOutsideDocumentDepthLimit), 0},
        {"at the limit", 200, nestedObject(json::kOutsideDocumentDepthLimit - 1), 1},
    };
    for (const auto& c : cases) {
        next = HttpReply::bytes(c.status, c.body);
        const ApiResult result = run(client.prelogin(QStringLiteral("a@x")));
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.ok, c.status == 200) << c.name;
        EXPECT_EQ(result.body.size(), c.members) << c.name;
        // Holds for the refusal row too: its text contains rate_limited, but a body that is too
        // deep is dropped whole, so the code is lost and only status 400 remains.
        EXPECT_FALSE(result.errorCode) << c.name;
    }
}

TEST_F(ApiClientTest, ABodyPastTheBoundIsNotReadFurther)
{
    // The service streams these; it never holds them whole.
    struct Case { const char* name; HttpReply reply; };
    // The sizes run from far beyond the bound to a single byte beyond it, so neither a late check
    // nor an off-by-one in the comparison would pass.
    const Case cases[] = {
        {"1 GiB", HttpReply::streamed(200, qint64(1) << 30, QByteArray(" "))},
        {"endless", HttpReply::endless(200, QByteArray("[0,"))},
        {"one byte past the bound", HttpReply::streamed(200, OrvantaApiClient::kMaxReplyBytes + 1, QByteArray(" "))},
    };
    for (const auto& c : cases) {
        LogCapture log;
        next = c.reply;
        const qint64 before = ResidentMemory::currentKib();
        // The peak is a high-water mark for the whole process. Without the reset, an earlier case
        // or test could have raised it already and the growth measured below would not belong to
        // this exchange.
        ASSERT_TRUE(ResidentMemory::resetPeak());
        auto pending = client.refresh(QStringLiteral("rt"));
        // No time passes on the clock: the exchange ends at the bound, not at a time-out.
        ASSERT_TRUE(waitUntil([&] { return pending.isReady(); }, 20000)) << c.name;
        const ApiResult result = QCoro::waitFor(std::move(pending));
        // Both figures are in KiB, so growth must stay under 32 MiB, far less than the 1 GiB the
        // first case offers.
        EXPECT_LT(ResidentMemory::peakKib() - before, 32 * 1024) << c.name;
        // The server did send a 200, but an oversized body voids the whole reply, so the status is
        // not passed on.
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.errorType, AuthErrorType::network) << c.name;
        EXPECT_EQ(log.messages(LogLevel::Warning), QStringList {QStringLiteral("account_http route=refresh transport_failure")})
            << c.name;
    }

    // A body of exactly the bound is read whole.
    const QByteArray member = R"({"pad":")";
    // The prefix is 8 bytes and the closing quote and brace are 2, so the padding of bound - 8 - 2
    // brings the body to the bound exactly.
    next = HttpReply::bytes(200, member + QByteArray(OrvantaApiClient::kMaxReplyBytes - member.size() - 2, 'x') + "\"}");
    const ApiResult full = run(client.refresh(QStringLiteral("rt")));
    EXPECT_TRUE(full.ok);
    EXPECT_EQ(full.body.size(), 1u);
}

TEST_F(ApiClientTest, ARedirectIsNotFollowed)
{
    next = HttpReply::bytes(302, {});
    next.headers.emplace_back("Location", "/elsewhere");
    const ApiResult result = run(client.getMe(QStringLiteral("at")));
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(result.errorType, AuthErrorType::unknown);
    // The Location is a path on this same server, so a followed redirect would show up as a second
    // request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ApiClientTest, BrokenRepliesAreTransportFailuresWithOneWarning)
{
    struct Case { const char* name; HttpReply reply; };
    // The first two rows carry a proper HTTP status and must still end as status 0. This sets them
    // apart from plain non-JSON text, which with a 200 reads as an empty success.
    const Case cases[] = {
        {"malformed UTF-8", HttpReply::bytes(200, QByteArray("{\"a\":\"\xff\xfe\"}"))},
        {"error code not text", HttpReply::bytes(400, QByteArray(R"({"error":{"code":7}})"))},
        {"connection closed", HttpReply::close()},
        {"not HTTP", HttpReply::rawBytes("garbage\r\n\r\n")},
    };
    for (const auto& c : cases) {
        LogCapture log;
        next = c.reply;
        const ApiResult result = run(client.refresh(QStringLiteral("rt-secret")));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.errorType, AuthErrorType::network) << c.name;
        EXPECT_TRUE(result.body.empty()) << c.name;
        // Comparing the whole list also proves that the failure is logged once and not repeated.
        EXPECT_EQ(log.messages(LogLevel::Warning), QStringList {QStringLiteral("account_http route=refresh transport_failure")})
            << c.name;
        EXPECT_FALSE(log.mentions(QStringLiteral("rt-secret")));
    }
}

TEST_F(ApiClientTest, AServerThatNeverAnswersTimesOutOnTheClock)
{
    LogCapture log;
    next = HttpReply::stall();
    auto pending = client.refresh(QStringLiteral("rt"));
    // Waits in real time until the server holds the request unanswered, so that the failure below
    // comes from the clock and not from a connection that was never made.
    ASSERT_TRUE(waitUntil([&] { return server.stalledCount() == 1; }));
    // The call is still pending at 9 s and over at 9 + 1 = 10 s, which places the time-out after
    // the ninth second and no later than the tenth.
    clock.advance(9s);
    EXPECT_FALSE(pending.isReady());
    clock.advance(1s);
    const ApiResult result = QCoro::waitFor(std::move(pending));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errorType, AuthErrorType::network);
    // The caller sees the same network error as for a broken connection; only the log line tells a
    // time-out from a transport_failure.
    EXPECT_EQ(log.messages(LogLevel::Warning), QStringList {QStringLiteral("account_http route=refresh timeout")});
}

// Most bodies are compared as exact text, so key order and the absence of optional fields are part
// of what is checked.
TEST_F(ApiClientTest, RequestBodiesAndHeaders)
{
    // The nullopt is the display name: the body must leave out display_name altogether, not send
    // it as null.
    run(client.loginV1(QStringLiteral("HASH"), QStringLiteral("dev-1"), std::nullopt, QStringLiteral("a@x")));
    EXPECT_EQ(last().path, QStringLiteral("/v1/auth/login"));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"app_id":"tavlimo","email":"a@x","auth_hash":"HASH","device_id":"dev-1"})"));
    EXPECT_EQ(last().header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(last().header("accept"), QByteArray("application/json"));
    EXPECT_EQ(last().header("accept-language"), QByteArray("fr"));

    run(client.upgradeLogin(QStringLiteral("HASH"), QStringLiteral("dev-1"), QStringLiteral("Desk"), QStringLiteral("a@x"),
                            QStringLiteral("pw"), QStringLiteral("1.puk")));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"app_id":"tavlimo","email":"a@x","password":"pw","auth_hash":"HASH",)"
                                         R"("protected_user_key":"1.puk","device_id":"dev-1","display_name":"Desk"})"));

    run(client.registerV1(QStringLiteral("123"), credentials(), QStringLiteral("dev-1"), std::nullopt, QStringLiteral("a@x")));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"app_id":"tavlimo","email":"a@x","code":"123","auth_hash":"NEW","kdf_version":1,)"
                                         R"("kdf":{"alg":"argon2id","m":65536,"t":3,"p":4},"salt":"c2FsdA==",)"
                                         R"("protected_user_key":"1.puk","device_id":"dev-1","locale":"fr"})"));

    // Both hashes travel together: the current one as auth_hash, while the auth_hash inside the
    // credentials is renamed new_auth_hash.
    run(client.kdfUpgrade(QStringLiteral("at"), QStringLiteral("OLD"), credentials()));
    EXPECT_EQ(last().path, QStringLiteral("/v1/auth/kdf_upgrade"));
    EXPECT_EQ(last().bearer(), QStringLiteral("at"));
    EXPECT_TRUE(lastBody().startsWith(QStringLiteral(R"({"auth_hash":"OLD","new_auth_hash":"NEW","kdf_version":1,)")));

    run(client.sendCode(QStringLiteral("a@x"), QStringLiteral("register")));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"purpose":"register","email":"a@x","locale":"fr"})"));

    run(client.logout(QStringLiteral("at")));
    EXPECT_EQ(lastBody(), QStringLiteral("{}"));
    EXPECT_EQ(last().bearer(), QStringLiteral("at"));

    // Unlike logout, which posts an empty JSON object, this call sends no body and therefore no
    // content type.
    run(client.clipboardToken(QStringLiteral("at")));
    EXPECT_EQ(last().path, QStringLiteral("/v1/auth/clipboard-token"));
    EXPECT_FALSE(last().hasHeader("content-type"));
    EXPECT_TRUE(last().body.isEmpty());

    run(client.deleteMe(QStringLiteral("at"), QStringLiteral("123")));
    EXPECT_EQ(last().method, QByteArray("DELETE"));
    EXPECT_EQ(last().path, QStringLiteral("/v1/me"));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"code":"123"})"));

    run(client.fetchJwks());
    EXPECT_EQ(last().path, QStringLiteral("/.well-known/jwks.json"));
    EXPECT_FALSE(last().hasHeader("authorization"));
}

TEST_F(ApiClientTest, WithoutALanguageCodeTheBodiesCarryNoLocale)
{
    LogCapture log;
    // The unreachable co_return makes this lambda a coroutine, so the exception travels through
    // the awaited task. Without it the throw would happen directly in the call.
    locale = []() -> QCoro::Task<QString> {
        throw std::runtime_error("no preferences");
        co_return QString();
    };
    run(client.sendCode(QStringLiteral("a@x"), QStringLiteral("reset_password")));
    EXPECT_EQ(lastBody(), QStringLiteral(R"({"purpose":"reset_password","email":"a@x"})"));
    // Rules out only the fixture's usual language; the header itself may still be present.
    EXPECT_NE(last().header("accept-language"), QByteArray("fr"));
    EXPECT_TRUE(log.contains(LogLevel::Fine, QStringLiteral("resolve locale failed, server will fall back: no preferences")));
}

TEST(ApiClientConfig, TokensNeverTravelInTheClearAcrossANetwork)
{
    struct Case { const char* origin; bool usable; };
    // Plain http is usable only for the loopback hosts listed. A lone trailing slash is accepted,
    // but a path such as /v1 is not.
    const Case cases[] = {
        {"https://accounts.example", true},
        {"https://accounts.example/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8080", true},
        {"http://accounts.example", false},
        {"http://192.0.2.10", false},
        {"https://accounts.example/v1", false},
        {"ftp://accounts.example", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountServiceConfig(QString::fromLatin1(c.origin), QString()).isUsable(), c.usable) << c.origin;
    EXPECT_EQ(AccountServiceConfig(QStringLiteral("https://a.example/"), QString()).issuer(), QStringLiteral("https://a.example"));

    VirtualClock clock;
    LogCapture log;
    OrvantaApiClient client(AccountServiceConfig(QStringLiteral("http://accounts.example"), QString()),
                            []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); }, clock);
    const ApiResult result = QCoro::waitFor(client.logout(QStringLiteral("at")));
    // Nothing was sent, and the pages can say why: no usable service, not a network fault.
    EXPECT_EQ(result.errorType, AuthErrorType::serviceNotConfigured);
    // The log wording matches that of a transport failure, so errorType is what tells the two
    // apart.
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("account_http route=logout transport_failure")));
}
