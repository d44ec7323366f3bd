#include "app/telemetry/vobrin_http_client.h"

#include "tests/support/hostile_json.h"
#include "tests/support/local_telemetry_service.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::telemetry;
using test::LocalHttpsServer;
using test::LocalTelemetryService;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    VobrinHttpClient& client(const QString& baseUrl = {})
    {
        config_ = VobrinStatusConfig::make(baseUrl.isEmpty() ? service.origin() : baseUrl, LocalTelemetryService::appKey());
        client_ = std::make_unique<VobrinHttpClient>(config_, clock, service.authority().clientConfiguration());
        return *client_;
    }

    static EventRequest event()
    {
        EventRequest request;
        request.appKey = LocalTelemetryService::appKey();
        request.deviceId = QStringLiteral("device-1");
        request.sessionId = QStringLiteral("session-1");
        request.eventName = QStringLiteral("send_file");
        request.eventCategory = QStringLiteral("file_transfer");
        request.properties = Json{{"file_size", 12}, {"note", "alice@example.com could not open /home/alice/plan.pdf"}};
        request.timestamp = 1'700'000'000'123;
        return request;
    }

    static ErrorRequest error()
    {
        ErrorRequest request;
        request.appKey = LocalTelemetryService::appKey();
        request.deviceId = QStringLiteral("device-1");
        request.errorType = QStringLiteral("exception");
        request.errorName = QStringLiteral("Exception");
        request.message = QStringLiteral("boom");
        request.timestamp = 1;
        return request;
    }

    LocalTelemetryService service;
    test::VirtualClock clock;
    VobrinStatusConfig config_;
    std::unique_ptr<VobrinHttpClient> client_;
};

std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

} // namespace

TEST_F(HttpClientTest, EventGoesOutScrubbedInItsKeyOrderWithTheAppKeyHeader)
{
    // A base URL written with a trailing "/" still gives one "/" before "api".
    const EventResponse response = QCoro::waitFor(client(service.origin() + QStringLiteral("/")).trackEvent(event()));
    EXPECT_TRUE(response.isSuccess());

    const auto requests = service.requestsTo(LocalTelemetryService::track);
    ASSERT_EQ(requests.size(), 1u);
    const test::RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.value("x-app-key"), LocalTelemetryService::appKey().toUtf8());
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    const Json body = sent.json();
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"app_key", "device_id", "session_id", "event_name",
                                                      "event_category", "properties", "timestamp"}));
    EXPECT_EQ(body["properties"]["note"], "<email> could not open <path>.pdf");
    EXPECT_EQ(body["properties"]["file_size"], 12);
    EXPECT_EQ(body["timestamp"], 1'700'000'000'123);
    EXPECT_EQ(sent.body.indexOf("alice"), -1);
}

TEST_F(HttpClientTest, AbsentOptionalKeysAreLeftOutNotSentAsNull)
{
    EventRequest bare = event();
    bare.sessionId.reset();
    bare.eventCategory.reset();
    bare.properties.reset();
    QCoro::waitFor(client().trackEvent(bare));
    ASSERT_TRUE(service.waitForRequests(LocalTelemetryService::track, 1));
    EXPECT_EQ(keysOf(service.requestsTo(LocalTelemetryService::track)[0].json()),
              (std::vector<std::string>{"app_key", "device_id", "event_name", "timestamp"}));
}

TEST_F(HttpClientTest, WhatCountsAsSuccess)
{
    struct Case {
        int status;
        QByteArray body;
        bool event;
        bool error;
    };
    const std::vector<Case> cases = {
        {200, R"({"code":0})", true, true},
        {200, R"({"success":true})", true, false},
        {200, R"({"code":0,"message":"ok","event_id":"e1","error_id":"r1"})", true, true},
        {200, R"({"code":3,"success":false})", false, false},
        {200, R"({"code":"0"})", false, false}, // a field of another type
        {200, R"({"code":0,"message":5})", false, false},
        {200, R"([{"code":0}])", false, false},  // not an object
        {200, "not json", false, false},
        {500, R"({"code":0})", false, false},
        // Answers of the right shape that the client refuses to read: nested past the depth limit,
        // longer than the bound.
        {200, test::nestedObject(200'000, R"("code":0)"), false, false},
        {200, R"({"code":0,"pad":")" + QByteArray(VobrinHttpClient::kMaxAnswerBytes, ' ') + R"("})", false, false},
    };
    VobrinHttpClient& http = client();
    for (const Case& c : cases) {
        service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{c.status, c.body});
        service.answer(LocalTelemetryService::error, LocalHttpsServer::Reply{c.status, c.body});
        EXPECT_EQ(QCoro::waitFor(http.trackEvent(event())).isSuccess(), c.event) << c.body.constData();
        EXPECT_EQ(QCoro::waitFor(http.reportError(error())).isSuccess(), c.error) << c.body.constData();
    }
}

TEST_F(HttpClientTest, HeartbeatAnswerIsReadFromDataOrTheRoot)
{
    VobrinHttpClient& http = client();
    HeartbeatRequest request;
    request.appKey = LocalTelemetryService::appKey();
    request.deviceInfo.deviceId = QStringLiteral("device-1");
    request.duration = 60;
    request.timestamp = 5;

    service.answer(LocalTelemetryService::heartbeat,
                   LocalHttpsServer::Reply{200, R"({"data":{"success":true,"is_new_user":true,"server_ts":9}})"});
    HeartbeatResponse fromData = QCoro::waitFor(http.sendHeartbeat(request));
    EXPECT_TRUE(fromData.success);
    EXPECT_TRUE(fromData.isNewUser);
    EXPECT_EQ(fromData.serverTs, 9);

    service.answer(LocalTelemetryService::heartbeat, LocalHttpsServer::Reply{200, R"({"success":true})"});
    HeartbeatResponse fromRoot = QCoro::waitFor(http.sendHeartbeat(request));
    EXPECT_TRUE(fromRoot.success);
    EXPECT_FALSE(fromRoot.isNewUser);

    service.answer(LocalTelemetryService::heartbeat, LocalHttpsServer::Reply{503, {}});
    HeartbeatResponse refused = QCoro::waitFor(http.sendHeartbeat(request));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, QStringLiteral("HTTP 503"));

    const Json body = service.requestsTo(LocalTelemetryService::heartbeat)[0].json();
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"app_key", "device_info", "duration", "timestamp"}));
    EXPECT_EQ(keysOf(body["device_info"]),
              (std::vector<std::string>{"device_id", "platform", "os_version", "app_version", "device_model",
                                        "device_brand", "locale", "timezone"}));
}

TEST_F(HttpClientTest, AServiceThatDoesNotAnswerFailsTheRequestAfterTenSeconds)
{
    service.answer(LocalTelemetryService::track, std::nullopt);
    QCoro::Task<EventResponse> pending = client().trackEvent(event());
    ASSERT_TRUE(service.waitForRequests(LocalTelemetryService::track, 1));
    clock.advance(std::chrono::milliseconds(9'999));
    test::drainEvents();
    EXPECT_FALSE(pending.isReady());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(QCoro::waitFor(std::move(pending)).isSuccess());
}

TEST_F(HttpClientTest, PageViewsAndAServiceTheClientDoesNotTrust)
{
    PageViewRequest view;
    view.appKey = LocalTelemetryService::appKey();
    view.deviceId = QStringLiteral("device-1");
    view.pageUrl = QStringLiteral("/settings");
    EXPECT_TRUE(QCoro::waitFor(client().sendPageView(view)));
    service.answer(LocalTelemetryService::pageView, LocalHttpsServer::Reply{404, {}});
    EXPECT_FALSE(QCoro::waitFor(client_->sendPageView(view)));

    // Without the test authority the certificate is refused: the body never leaves.
    VobrinHttpClient untrusting(config_, clock);
    const size_t before = service.server().requests().size();
    EXPECT_FALSE(QCoro::waitFor(untrusting.trackEvent(event())).isSuccess());
    EXPECT_EQ(service.server().requests().size(), before);
}
