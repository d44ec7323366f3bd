/*
 * Drives the clipboard's HTTP transport and its notification stream against a local relay that
 * checks each signed request and fails on demand. The transport's waits are recorded and run on a
 * virtual clock, so a test reads the backoff it asked for and then advances the clock by that
 * much, without waiting in real time. Network traffic still goes through the event loop, so tests
 * first wait for a request or a probe and only then move the clock. The first part covers signing,
 * retries, error codes, size limit, timeouts and closing; the second reuses the same fixture for
 * the stream's challenge, frames and reconnects.
 */
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_notification_stream.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_transport.h"
#include "app/core/utils/argument_error.h"

#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <set>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using namespace std::chrono_literals;
using tavlimo::test::FakeClipboardRelay;
using tavlimo::test::raisedMessage;
using tavlimo::test::TaskProbe;
using Failure = FakeClipboardRelay::Failure;

namespace {

// Waits handed to the transport: each is recorded and then runs on the virtual clock.
class RecordedDelays {
public:
    explicit RecordedDelays(Clock& clock) : clock_(clock) {}
    // The duration is recorded before the sleep begins, so a test can see a wait that is still
    // pending and knows how far to advance the clock.
    QCoro::Task<> wait(std::chrono::milliseconds duration)
    {
        requested.push_back(duration);
        co_await clock_.sleep(duration);
    }
    // Grows over the whole test, for request retries and stream reconnects alike, unless a test
    // clears it.
    std::vector<std::chrono::milliseconds> requested;

private:
    Clock& clock_;
};

// The order of the members matters: relay and identity are built with `crypto`, the relay and the
// delays use the clock, and the transport uses all of them. It comes last, so it is created after
// them and destroyed before them.
class RelayTransport : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    FakeClipboardRelay relay {clock, *crypto};
    ClipboardIdentity identity {QStringLiteral("dev_A"), QStringLiteral("instance"),
                                SigningKeyPair::fromSeed(crypto->random(32)), crypto->random(32)};
    RecordedDelays delays {clock};
    // A token is fetched for each attempt and not for each request, so this also counts the
    // attempts.
    int tokenCalls = 0;
    std::unique_ptr<HttpClipboardTransport> transport = makeTransport(relay.origin());

    // The relay has to know the device and its public key before the first request, as it checks
    // the signature against them.
    RelayTransport() { relay.admitDevice(identity.deviceId(), identity.signingPublicKey()); }

    // Both callbacks capture the fixture, so a transport made here must not outlive it. An origin
    // the transport does not accept raises an error from this call.
    std::unique_ptr<HttpClipboardTransport> makeTransport(const QUrl& origin, std::optional<QUrl> apiBase = std::nullopt)
    {
        return std::make_unique<HttpClipboardTransport>(
            [this]() -> QCoro::Task<QString> { return issueToken(); }, QStringLiteral("acct_1"), *crypto, apiBase,
            identity, origin, clock,
            [this](std::chrono::milliseconds duration) { return delays.wait(duration); });
    }
    QCoro::Task<QString> issueToken()
    {
        ++tokenCalls;
        // Numbered tokens show in the request's header which attempt it belongs to.
        co_return QStringLiteral("token-%1").arg(tokenCalls);
    }
    TaskProbe<QByteArray> get(const QString& target = QStringLiteral("/v2/clipboard/devices"))
    {
        return TaskProbe<QByteArray>(transport->request(QStringLiteral("GET"), target));
    }
    // Runs the event loop until the probe ends, or until the transport waits for a retry.
    template <typename Probe> bool settle(const Probe& probe, std::size_t waits)
    {
        // `waits` is the total recorded so far and not the number of new ones: 1 for the first
        // retry, 2 for the second. With a number already reached this returns at once.
        return test::waitUntil([&] { return probe.done() || delays.requested.size() >= waits; });
    }
    template <typename Probe> void finish(const Probe& probe)
    {
        // A failed ASSERT leaves only this helper. The calling test goes on with a probe that has
        // not ended.
        ASSERT_TRUE(test::waitUntil([&] { return probe.done(); }));
    }
    // Empty when the probe has not failed or has failed with another type of error, so a
    // comparison with a status and code fails in these cases too.
    static std::optional<std::pair<int, QString>> apiFailure(const TaskProbe<QByteArray>& probe)
    {
        const auto error = probe.errorAs<ClipboardApiException>();
        if (!error)
            return std::nullopt;
        return std::make_pair(error->status(), error->code());
    }
    // Up to 255 ms of random delay may come on top of the base: a base of 250 ms allows anything
    // from 250 to 505 ms.
    static void expectBackoff(std::chrono::milliseconds delay, std::chrono::milliseconds base)
    {
        EXPECT_GE(delay, base);
        EXPECT_LE(delay, base + 255ms);
    }
};

} // namespace

TEST_F(RelayTransport, SignsEveryRequestTheRelayChecks)
{
    // The last argument asks for the public key header. The GET further down leaves it out and
    // must not carry that header.
    auto probe = TaskProbe<QByteArray>(transport->request(QStringLiteral("POST"), QStringLiteral("/v2/clipboard/uploads"),
                                                          R"({"attachment_id":"a"})", true));
    finish(probe);
    ASSERT_TRUE(probe.value()) << probe.errorText();
    EXPECT_TRUE(protocol::parseBytes(*probe.value()).contains("upload_id"));
    ASSERT_EQ(relay.requests().size(), 1u);
    const auto& request = relay.requests().front();
    // The relay notes here why it refused a request; an empty text means that the signed proof
    // passed its checks.
    EXPECT_TRUE(request.rejection.isEmpty()) << request.rejection.toStdString();
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(request.header("x-clipboard-public-key"), identity.signingPublicKey().toLatin1());
    EXPECT_EQ(request.proof.at("target"), "/v2/clipboard/uploads");

    auto empty = get(QStringLiteral("/v2/clipboard/inbox?cursor=0"));
    finish(empty);
    EXPECT_TRUE(empty.value());
    const auto& second = relay.requests().back();
    EXPECT_TRUE(second.rejection.isEmpty()) << second.rejection.toStdString();
    // The query belongs to the target and has to arrive unchanged, because the proof is made over
    // it.
    EXPECT_EQ(second.target, "/v2/clipboard/inbox?cursor=0");
    // A request without a body still states its length, as zero.
    EXPECT_EQ(second.header("content-length"), QByteArray("0"));
    EXPECT_FALSE(second.header("x-clipboard-public-key"));
}

TEST_F(RelayTransport, RetriesBusyAnswersAfterTheBackoff)
{
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::answer(503, QStringLiteral("busy")));
    auto probe = get();
    ASSERT_TRUE(settle(probe, 1));
    ASSERT_FALSE(probe.done());
    expectBackoff(delays.requested[0], 250ms);
    // Stops 1 ms short of the recorded delay. The event loop then gets the chance to send a retry
    // that comes too early, and the relay must still have seen one request.
    clock.advance(delays.requested[0] - 1ms);
    test::drainEvents();
    EXPECT_EQ(relay.requests().size(), 1u);
    clock.advance(1ms);
    finish(probe);
    EXPECT_TRUE(probe.value());
    EXPECT_EQ(relay.requests().size(), 2u);
    // The retry fetched a new token instead of using the first one again.
    EXPECT_EQ(tokenCalls, 2);
}

TEST_F(RelayTransport, GivesUpAfterThreeBusyAnswers)
{
    // Prepared failures are used in the order they were added: two 429 answers, then the 503 on
    // the third and last attempt.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::answer(429, QStringLiteral("slow_down")), 2);
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::answer(503, QStringLiteral("last_word")));
    auto probe = get();
    // Three attempts have two waits between them. The third failure ends the request without
    // another wait.
    for (std::size_t wait = 1; wait <= 2; ++wait) {
        ASSERT_TRUE(settle(probe, wait));
        clock.advance(delays.requested.back());
    }
    finish(probe);
    // The error comes from the last answer, not from the first.
    EXPECT_EQ(apiFailure(probe), std::make_pair(503, QStringLiteral("last_word")));
    ASSERT_EQ(delays.requested.size(), 2u);
    expectBackoff(delays.requested[0], 250ms);
    expectBackoff(delays.requested[1], 500ms);
    EXPECT_EQ(raisedMessage<ClipboardApiException>([&] { std::rethrow_exception(probe.error()); }),
              "clipboard_api_503:last_word");
}

TEST_F(RelayTransport, RelayErrorsCarryTheRelaysCodeOrRequestFailed)
{
    struct Case {
        Failure failure;
        int status;
        const char* code;
    };
    // The relay's code is taken over only from a body of the expected shape. An extra field, a
    // capital letter, a digit, text that is not JSON or an error that is not an object all give
    // "request_failed", while the status is kept as it came.
    const Case cases[] = {
        {Failure::answer(404, QStringLiteral("not_found")), 404, "not_found"},
        {Failure::raw(404, R"({"error":{"code":"not_found","retry":1}})"), 404, "request_failed"},
        {Failure::raw(404, R"({"error":{"code":"Not_found"}})"), 404, "request_failed"},
        {Failure::raw(404, R"({"error":{"code":"code9"}})"), 404, "request_failed"},
        {Failure::raw(409, "not json"), 409, "request_failed"},
        {Failure::raw(409, R"({"error":"key_envelope_conflict"})"), 409, "request_failed"},
        {Failure::redirect(302), 302, "moved"},
        {Failure::raw(301, {}), 301, "request_failed"},
    };
    for (const Case& c : cases) {
        relay.clearRequests();
        relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), c.failure);
        auto probe = get();
        finish(probe);
        EXPECT_EQ(apiFailure(probe), std::make_pair(c.status, QString::fromLatin1(c.code))) << c.code;
        // These statuses are final: another attempt would get the same answer, and following a
        // redirect would take the signed request to a target it was not signed for.
        EXPECT_EQ(relay.requests().size(), 1u) << "neither retried nor redirected";
    }
    EXPECT_TRUE(delays.requested.empty());
}

TEST_F(RelayTransport, CapsRepliesAt32MiB)
{
    // 32 MiB is 33,554,432 bytes, so this reply is one byte too long. The refusal is final and is
    // not followed by a second request.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("blobs"), Failure::largeBody(33'554'433));
    auto tooLarge = get(QStringLiteral("/v2/clipboard/blobs/a/chunks/0"));
    finish(tooLarge);
    EXPECT_EQ(apiFailure(tooLarge), std::make_pair(413, QStringLiteral("response_too_large")));
    EXPECT_EQ(relay.requests().size(), 1u);

    // A reply of exactly the limit has to come through whole.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("blobs"), Failure::largeBody(33'554'432));
    auto largest = get(QStringLiteral("/v2/clipboard/blobs/a/chunks/0"));
    finish(largest);
    ASSERT_TRUE(largest.value());
    EXPECT_EQ(largest.value()->size(), 33'554'432);
}

TEST_F(RelayTransport, ThreeConnectionFailuresMeanTheNetworkIsUnavailable)
{
    // The connection breaks while the body is on its way, in each of the three attempts.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::breakBody(), 3);
    auto probe = get();
    for (std::size_t wait = 1; wait <= 2; ++wait) {
        ASSERT_TRUE(settle(probe, wait));
        clock.advance(delays.requested.back());
    }
    finish(probe);
    // No complete answer arrived, so there is no HTTP status to report and 0 takes its place.
    EXPECT_EQ(apiFailure(probe), std::make_pair(0, QStringLiteral("network_unavailable")));
    EXPECT_EQ(tokenCalls, 3);
    ASSERT_EQ(relay.requests().size(), 3u);
    std::set<std::string> nonces;
    for (const auto& request : relay.requests()) {
        EXPECT_TRUE(request.rejection.isEmpty());
        // The set keeps equal nonces once, so three entries prove that no attempt reused an
        // earlier proof.
        nonces.insert(request.proof.at("nonce").get<std::string>());
    }
    EXPECT_EQ(nonces.size(), 3u) << "a new proof for each attempt";
}

TEST_F(RelayTransport, EachStageTimesOutAfterFifteenSeconds)
{
    // The first and third attempts get no answer at all, while the second gets a head and then no
    // body. This tests the time limit of both stages.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::stall());
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::stallBody());
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::stall());
    auto probe = get();
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        // The request must have reached the relay, and the transport must be waiting, before the
        // clock moves. Otherwise the time would pass before the limit starts to run.
        ASSERT_TRUE(test::waitUntil([&] { return relay.requests().size() == attempt; }));
        test::drainEvents();
        // At 14,999 ms the attempt must still be alive; the next millisecond ends it.
        clock.advance(14'999ms);
        test::drainEvents();
        ASSERT_FALSE(probe.done());
        clock.advance(1ms);
        // The third timeout ends the request, so there is no further backoff to wait for.
        if (attempt < 3) {
            ASSERT_TRUE(settle(probe, attempt));
            clock.advance(delays.requested.back());
        }
    }
    finish(probe);
    EXPECT_EQ(apiFailure(probe), std::make_pair(0, QStringLiteral("network_timeout")));
}

TEST_F(RelayTransport, RefusesBeforeSendingWhatCannotBeSigned)
{
    // The target is checked first of all, so not even a token is fetched for a path with dot
    // segments.
    auto badTarget = TaskProbe<QByteArray>(transport->request(QStringLiteral("GET"), QStringLiteral("/v2/clipboard/../x")));
    finish(badTarget);
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { std::rethrow_exception(badTarget.error()); }), "dot");
    EXPECT_EQ(tokenCalls, 0);

    auto badMethod = TaskProbe<QByteArray>(transport->request(QStringLiteral("DELETE"), QStringLiteral("/v2/clipboard/x")));
    finish(badMethod);
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { std::rethrow_exception(badMethod.error()); }), "HTTP method");
    EXPECT_TRUE(relay.requests().empty());
    EXPECT_TRUE(delays.requested.empty());

    // A base URL that differs from the origin by a trailing slash, plain HTTP to a host on the
    // local network, and an origin with a path are all refused on construction, before there is a
    // transport that could send anything.
    for (const auto& [origin, base] : std::vector<std::pair<QString, QString>> {
             {relay.originText(), relay.originText() + u'/'},
             {QStringLiteral("http://192.168.1.20:8080"), {}},
             {QStringLiteral("https://relay.example/path"), {}},
         })
        EXPECT_EQ(raisedMessage<ArgumentError>([&] {
            makeTransport(QUrl(origin), base.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(base)));
        }), "Invalid clipboard origin") << origin.toStdString() << " " << base.toStdString();
}

TEST_F(RelayTransport, ClosingEndsRequestsInFlightAndWaiting)
{
    // Puts one request into its backoff and leaves another waiting for the relay's answer, so that
    // closing meets both states.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::answer(503, QStringLiteral("busy")));
    auto waiting = get();
    ASSERT_TRUE(settle(waiting, 1));
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::stall(), 3);
    auto inFlight = get(QStringLiteral("/v2/clipboard/inbox?cursor=0"));
    ASSERT_TRUE(test::waitUntil([&] { return relay.requests().size() == 2; }));

    transport->close();
    // The waiting request sleeps on the virtual clock. It finds out that the transport is closed
    // when its wait is over, and must then fail instead of sending again.
    clock.advance(delays.requested[0]);
    finish(waiting);
    EXPECT_EQ(raisedMessage<StateError>([&] { std::rethrow_exception(waiting.error()); }), "Clipboard transport closed");
    // The open request may end at once or go through one more backoff first. Both are accepted, as
    // long as it ends with the same error.
    ASSERT_TRUE(test::waitUntil([&] { return inFlight.done() || delays.requested.size() == 2; }));
    if (!inFlight.done())
        clock.advance(delays.requested.back());
    finish(inFlight);
    EXPECT_EQ(raisedMessage<StateError>([&] { std::rethrow_exception(inFlight.error()); }), "Clipboard transport closed");

    // A request started after closing has to fail in the same way and not hang.
    auto later = get();
    finish(later);
    EXPECT_EQ(raisedMessage<StateError>([&] { std::rethrow_exception(later.error()); }), "Clipboard transport closed");
}

// --- The notification stream ---------------------------------------------------------------

namespace {

// The stream is a member of the derived class, so it is destroyed before the transport it came
// from. It shares the recorded delays with the transport, and its reconnects show up there.
class RelayStream : public RelayTransport {
protected:
    std::unique_ptr<ClipboardNotificationStream> stream;
    QStringList notices;

    void listen()
    {
        // A second call replaces the stream, and destroying the old one also ends its signal
        // connection. `notices` is kept, so a test that listens again has to clear it.
        stream = transport->notifications();
        QObject::connect(stream.get(), &ClipboardNotificationStream::notice,
                         [this](const QString& notice) { notices.append(notice); });
    }
    bool noticed(const QStringList& expected)
    {
        // Compares the whole list, so a notice that is extra, repeated or out of order fails as
        // surely as one that does not come.
        return test::waitUntil([&] { return notices == expected; }, 10'000);
    }
    bool reconnectRequested(std::size_t count)
    {
        return test::waitUntil([&] { return delays.requested.size() >= count; }, 10'000);
    }
};

} // namespace

TEST_F(RelayStream, AnswersTheChallengeAndPassesTheRelaysNotices)
{
    listen();
    ASSERT_TRUE(noticed({"ready"}));
    EXPECT_TRUE(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("stream")).front().rejection.isEmpty());
    relay.notify(identity.deviceId(), QStringLiteral("inbox_changed"));
    relay.notify(identity.deviceId(), QStringLiteral("keys_changed"));
    ASSERT_TRUE(noticed({"ready", "inbox_changed", "keys_changed"}));
    // A connection that stays up must not have asked for a reconnect.
    EXPECT_TRUE(delays.requested.empty());
}

TEST_F(RelayStream, RefusesAChallengeOutsideItsWindowAndBacksOff)
{
    // A lifetime of 16 seconds is too long and one of 0 has already run out. The 10 seconds set
    // further down are accepted.
    for (qint64 lifetime : {16, 0}) {
        relay.setChallengeLifetime(lifetime);
        notices.clear();
        // Each round listens with a new stream, whose first wait must be found at index 0 again.
        delays.requested.clear();
        listen();
        ASSERT_TRUE(noticed({"disconnected"})) << lifetime;
        ASSERT_TRUE(reconnectRequested(1));
        expectBackoff(delays.requested[0], 1000ms);
        EXPECT_TRUE(relay.readyStreams().isEmpty());
    }

    // Consecutive failures wait 1, 2, 4, 8, 16 and 16 seconds.
    const std::chrono::milliseconds expected[] = {1000ms, 2000ms, 4000ms, 8000ms, 16'000ms, 16'000ms};
    // Starts at 1 because the last round above already recorded the first wait of this stream. The
    // wait doubles up to 16 seconds and then stays there, so the last two values are equal.
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // Counting the connections proves that a new attempt was made, and that the next wait
        // belongs to it.
        const int opened = relay.streamConnectionsOpened();
        clock.advance(delays.requested.back());
        ASSERT_TRUE(test::waitUntil([&] { return relay.streamConnectionsOpened() == opened + 1; }));
        ASSERT_TRUE(reconnectRequested(i + 1));
        expectBackoff(delays.requested[i], expected[i]);
    }

    // A connection that reaches "ready" starts the backoff again at one second.
    relay.setChallengeLifetime(10);
    clock.advance(delays.requested.back());
    ASSERT_TRUE(test::waitUntil([&] { return notices.endsWith(QStringLiteral("ready")); }));
    // A binary frame is refused, which breaks a connection that had been ready. After six failures
    // in a row the next wait would be 16 seconds if the count had not been reset.
    relay.readyStreams().front()->sendBinaryMessage("binary");
    ASSERT_TRUE(reconnectRequested(std::size(expected) + 1));
    expectBackoff(delays.requested.back(), 1000ms);
}

TEST_F(RelayStream, MalformedFramesDisconnect)
{
    // The first frame has 9 + 8,182 + 2 = 8,193 code units, one over the limit. The others are a
    // valid message sent as binary, an extra field, an unknown type and a trailing comma.
    const std::vector<std::function<void(QWebSocket*)>> frames = {
        [](QWebSocket* socket) { socket->sendTextMessage(QStringLiteral("{\"type\":\"") + QString(8182, u'x') + "\"}"); },
        [](QWebSocket* socket) { socket->sendBinaryMessage("{\"type\":\"inbox_changed\"}"); },
        [](QWebSocket* socket) { socket->sendTextMessage(R"({"type":"inbox_changed","more":""})"); },
        [](QWebSocket* socket) { socket->sendTextMessage(R"({"type":"something_else"})"); },
        [](QWebSocket* socket) { socket->sendTextMessage(R"({"type":"inbox_changed",})"); },
    };
    listen();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The relay's side and the client's notice are awaited separately, since either can be
        // ready before the other.
        ASSERT_TRUE(test::waitUntil([&] { return !relay.readyStreams().isEmpty() && notices.endsWith("ready"); })) << i;
        frames[i](relay.readyStreams().front());
        ASSERT_TRUE(test::waitUntil([&] { return notices.endsWith(QStringLiteral("disconnected")); })) << i;
        ASSERT_TRUE(reconnectRequested(i + 1));
        // Cleared before the clock moves, so the "ready" awaited in the next round can only come
        // from the new connection.
        notices.clear();
        clock.advance(delays.requested.back());
    }
    // Exactly 8,192 code units is within the limit.
    ASSERT_TRUE(test::waitUntil([&] { return !relay.readyStreams().isEmpty() && notices.endsWith("ready"); }));
    const QString head = QStringLiteral("{\"type\":\"inbox_changed\"");
    // The head has 23 code units, so 8,168 spaces and the closing brace bring it to 8,192. Spaces
    // there are valid JSON, which leaves the length as the only thing being tested.
    const QString padded = head + QString(8192 - head.size() - 1, u' ') + u'}';
    ASSERT_EQ(padded.size(), 8192);
    relay.readyStreams().front()->sendTextMessage(padded);
    ASSERT_TRUE(test::waitUntil([&] { return notices.endsWith(QStringLiteral("inbox_changed")); }));
}

TEST_F(RelayStream, AStreamTheRelayEndsComesBackQuietly)
{
    listen();
    ASSERT_TRUE(noticed({"ready"}));
    relay.readyStreams().front()->close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(reconnectRequested(1));
    expectBackoff(delays.requested[0], 1000ms);
    // A normal close by the relay is not reported as "disconnected", yet it waits for the same
    // backoff as a failure does.
    EXPECT_EQ(notices, QStringList {"ready"});
    clock.advance(delays.requested[0]);
    ASSERT_TRUE(noticed({"ready", "ready"}));
}

TEST_F(RelayStream, EndsWithoutANoticeWhenTheTransportCloses)
{
    listen();
    ASSERT_TRUE(noticed({"ready"}));
    QSignalSpy ended(stream.get(), &ClipboardNotificationStream::ended);
    transport->close();
    // Checked right after `close`, with no event loop in between, so the signal must be sent
    // during the call itself.
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(stream->isRunning());
    test::drainEvents();
    EXPECT_EQ(notices, QStringList {"ready"});
    // A stream that was closed on purpose must not plan a reconnect.
    EXPECT_TRUE(delays.requested.empty());
    // The relay learns of the closed socket through the event loop, so its side has to be waited
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return relay.readyStreams().isEmpty(); }));
}
