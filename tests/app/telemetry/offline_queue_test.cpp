// The offline queue as the package runs it: events the service does not take are stored
// (scrubbed) and replayed later through the package's own replay, on virtual time.
#include "app/telemetry/storage/offline_storage_manager.h"

#include "app/core/config/preference_write_error.h"
#include "tests/support/telemetry_rig.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::telemetry;
using namespace std::chrono_literals;
using test::LocalHttpsServer;
using test::LocalTelemetryService;

namespace {

const QString queueKey = QString::fromLatin1(OfflineStorageManager::queueKey);

Json storedEvent(qint64 n, int retryCount = 0)
{
    Json data = Json{{"app_key", json::toStd(LocalTelemetryService::appKey())}, {"device_id", "stored-device"},
                     {"event_name", "send_text"}, {"timestamp", 1000 + n}};
    return Json{{"id", "send_text_" + std::to_string(1000 + n)}, {"type", "event"}, {"data", data},
                {"timestamp", 1000 + n}, {"retry_count", retryCount}};
}

class OfflineQueueTest : public ::testing::Test {
protected:
    void store(const Json& items) { rig.preferences.setString(queueKey, json::dump(items)); }
    Json stored() const { return json::parse(rig.preferences.getString(queueKey).value_or(QString())).value_or(Json()); }
    OfflineStorageManager& queue() { return rig.status().offlineStorage(); }
    // Starts a pass and lets it run to its end.
    void pass() { QCoro::waitFor(queue().processQueue()); }
    void offline() { rig.connectivitySource.current = {ConnectivityKind::none}; }

    test::TelemetryRig rig;
};

} // namespace

TEST_F(OfflineQueueTest, ARefusedEventIsQueuedScrubbedAndATimedOutOneToo)
{
    offline(); // nothing is replayed while these tests look at the queue
    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});
    const bool sent = QCoro::waitFor(rig.status().track(QStringLiteral("file_transfer"), QStringLiteral("send_file"),
                                                        Json{{"note", "/home/alice/secret plan.pdf"}}));
    EXPECT_FALSE(sent);

    rig.service.answer(LocalTelemetryService::track, std::nullopt);
    QCoro::Task<bool> stalled = rig.status().track(QStringLiteral("message"), QStringLiteral("send_text"));
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::track, 2));
    rig.clock.advance(10s);
    EXPECT_FALSE(QCoro::waitFor(std::move(stalled)));

    const std::vector<OfflineQueueItem> items = queue().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, QStringLiteral("send_file_") + QString::number(items[0].data["timestamp"].get<qint64>()));
    EXPECT_EQ(items[0].type, OfflineDataType::event);
    EXPECT_EQ(items[0].data["properties"]["note"], "<path>.pdf");
    EXPECT_EQ(items[1].data["event_name"], "send_text");
    // What is on disk holds no path either.
    EXPECT_EQ(rig.preferences.getString(queueKey)->indexOf(QStringLiteral("alice")), -1);
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(OfflineQueueTest, TheQueueKeepsTheNewestThousand)
{
    Json items = Json::array();
    for (int n = 0; n < OfflineStorageManager::maxItems; ++n)
        items.push_back(storedEvent(n));
    store(items);
    offline();
    ASSERT_EQ(queue().items().size(), 1000u);

    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});
    QCoro::waitFor(rig.status().track(QStringLiteral("message"), QStringLiteral("receive_text")));
    const std::vector<OfflineQueueItem> after = queue().items();
    ASSERT_EQ(after.size(), 1000u);
    EXPECT_EQ(after.front().id, QStringLiteral("send_text_1001")); // the oldest went
    EXPECT_EQ(after.back().data["event_name"], "receive_text");
    EXPECT_EQ(stored().size(), 1000u);
}

TEST_F(OfflineQueueTest, ReplayRetriesThreeTimesAndThenGivesUp)
{
    store(Json::array({storedEvent(1, 2), storedEvent(2, 0)}));
    offline();
    queue();
    rig.connectivitySource.current = {ConnectivityKind::wifi};
    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});

    pass();
    std::vector<OfflineQueueItem> items = queue().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, QStringLiteral("send_text_1001"));
    EXPECT_EQ(items[0].retryCount, 3);
    EXPECT_EQ(items[1].retryCount, 1);
    // The stored ids and timestamps are replayed as they were stored.
    const Json replayed = rig.service.requestsTo(LocalTelemetryService::track).at(0).json();
    EXPECT_EQ(replayed["device_id"], "stored-device");
    EXPECT_EQ(replayed["timestamp"], 1001);

    pass();
    items = queue().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].retryCount, 2);

    rig.service.acceptAll();
    pass();
    EXPECT_TRUE(queue().items().empty());
    EXPECT_EQ(stored(), Json::array());
}

TEST_F(OfflineQueueTest, StoredItemsOfOtherKindsAreReplayedByKind)
{
    const Json error = Json{{"id", "e_1"}, {"type", "error"}, {"timestamp", 1},
                            {"data", {{"app_key", "k"}, {"device_id", "d"}, {"error_type", "exception"},
                                      {"message", "boom"}, {"tags", {{"n", 3}}}}}};
    const Json heartbeat = Json{{"id", "h_1"}, {"type", "heartbeat"}, {"timestamp", 1}, {"data", Json::object()}};
    const Json view = Json{{"id", "p_1"}, {"type", "pageView"}, {"timestamp", 1},
                           {"data", {{"app_key", "k"}, {"device_id", "d"}, {"page_url", "/home"}}}};
    const Json badView = Json{{"id", "p_2"}, {"type", "pageView"}, {"timestamp", 1},
                              {"data", {{"app_key", "k"}, {"device_id", "d"}, {"page_url", 5}}}};
    store(Json::array({error, heartbeat, view, badView}));
    offline();
    queue();
    rig.connectivitySource.current = {ConnectivityKind::ethernet};
    pass();

    Json sent;
    for (const test::RecordedRequest& request : rig.service.requestsTo(LocalTelemetryService::error))
        if (request.json()["message"] == "boom")
            sent = request.json();
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["error_name"], "Error");
    EXPECT_EQ(sent["tags"]["n"], "3");
    // The heartbeat item goes without a request: the only heartbeat is the package's own.
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::heartbeat, 1));
    test::drainEvents();
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::heartbeat).size(), 1u);
    const auto views = rig.service.requestsTo(LocalTelemetryService::pageView);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].json()["duration"], 0);
    // A field of the wrong type fails the replay; the item is tried again later.
    const std::vector<OfflineQueueItem> left = queue().items();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, QStringLiteral("p_2"));
    EXPECT_EQ(left[0].retryCount, 1);
}

TEST_F(OfflineQueueTest, NoConnectionNoPassAndChangesWaitThirtySecondsAfterTheLast)
{
    store(Json::array({storedEvent(1)}));
    offline();
    queue(); // the pass at start ends at once: no connection
    pass();
    EXPECT_EQ(queue().items().size(), 1u);
    EXPECT_TRUE(rig.service.requestsTo(LocalTelemetryService::track).empty());

    rig.connectivitySource.deliver({ConnectivityKind::wifi});
    rig.connectivitySource.current = {ConnectivityKind::wifi};
    rig.clock.advance(20s);
    rig.connectivitySource.deliver({ConnectivityKind::wifi, ConnectivityKind::vpn});
    rig.clock.advance(29s);
    test::drainEvents();
    EXPECT_TRUE(rig.service.requestsTo(LocalTelemetryService::track).empty());
    rig.clock.advance(1s);
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::track, 1));
    ASSERT_TRUE(test::waitUntil([&] { return queue().items().empty(); }));
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::track).size(), 1u);

    // A change to no connection schedules nothing, even with something queued.
    rig.connectivitySource.current = {ConnectivityKind::none};
    rig.connectivitySource.deliver({ConnectivityKind::none});
    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});
    QCoro::waitFor(rig.status().track(QStringLiteral("message"), QStringLiteral("send_text")));
    rig.service.acceptAll();
    rig.clock.advance(31s);
    test::drainEvents();
    EXPECT_EQ(queue().items().size(), 1u);
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::track).size(), 2u);
}

TEST_F(OfflineQueueTest, ADamagedQueueStartsEmptyAndAFailedWriteReachesTheCaller)
{
    Json items = Json::array({storedEvent(1), Json{{"id", 5}, {"data", Json::object()}, {"timestamp", 1}}});
    store(items);
    offline();
    EXPECT_TRUE(queue().items().empty());

    rig.preferences.failWrites = true;
    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});
    EXPECT_TRUE(test::waitForThrow<PreferenceWriteError>(
        rig.status().track(QStringLiteral("message"), QStringLiteral("send_text"))));
    EXPECT_EQ(queue().items().size(), 1u);
}

TEST_F(OfflineQueueTest, EventsQueuedDuringAPassStayEvenWithTheSameId)
{
    // The stored item has the id that an event queued ten seconds from now gets: same name, same
    // millisecond.
    const qint64 queuedAt = rig.clock.nowMs() + 10'000;
    store(Json::array({storedEvent(queuedAt - 1000)}));
    offline();
    queue();
    rig.connectivitySource.current = {ConnectivityKind::wifi};
    rig.service.answer(LocalTelemetryService::track, std::nullopt);
    QCoro::Task<> running = queue().processQueue();
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::track, 1));
    QCoro::Task<bool> queued = rig.status().track(QStringLiteral("message"), QStringLiteral("send_text"));
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::track, 2));
    rig.clock.advance(10s);
    EXPECT_FALSE(QCoro::waitFor(std::move(queued)));
    QCoro::waitFor(std::move(running));
    const std::vector<OfflineQueueItem> items = queue().items();
    ASSERT_EQ(items.size(), 2u);
    // The replayed one failed first and went back first; the one queued meanwhile follows.
    const QString sharedId = QStringLiteral("send_text_") + QString::number(queuedAt);
    EXPECT_EQ(items[0].id, sharedId);
    EXPECT_EQ(items[0].retryCount, 1);
    EXPECT_EQ(items[1].id, sharedId);
    EXPECT_EQ(items[1].retryCount, 0);
}
