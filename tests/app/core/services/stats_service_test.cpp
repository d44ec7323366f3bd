/*
 * Checks how StatsService turns calls from the application into telemetry events, mostly by
 * reading the requests that reach a local HTTPS service. The facade receives one callable that
 * yields the telemetry package and one that starts it, and events are sent only after initialize
 * has succeeded. Tracking calls return before their request has arrived, so the tests wait for a
 * numbered request, a log message or an entry in the offline queue. The last test goes through the
 * process-wide instance, which takes its configuration from the preferences.
 */
#include "app/core/services/stats_service.h"

#include "app/core/platform/preference_store.h"
#include "app/telemetry/storage/offline_storage_manager.h"
#include "app/telemetry/vobrin_status_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/telemetry_rig.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;
using namespace std::chrono_literals;
using test::LocalHttpsServer;
using test::LocalTelemetryService;

namespace {

class StatsServiceTest : public ::testing::Test {
protected:
    // The facade over the rig's package, started by initialize as start-up starts it.
    StatsService& stats()
    {
        // Built on first use and kept, so that repeated calls within a test reach the same facade
        // and its initialised state.
        if (!stats_) {
            // The first callable returns null until the second has run, which is how an event
            // tracked before initialize finds no package.
            stats_ = std::make_unique<StatsService>(StatsService::Telemetry{
                [this] { return started_ ? &rig.package() : nullptr; },
                [this] {
                    // Set before the start begins, so the package can already be reached while its
                    // start is under way.
                    started_ = true;
                    return rig.start();
                },
            });
        }
        return *stats_;
    }
    void initialize() { QCoro::waitFor(stats().initialize()); }

    // The properties of the n-th event (1-based) once it has arrived.
    Json event(size_t n)
    {
        // The number counts all track requests since the test began, so a test has to number its
        // events in the order they were sent.
        EXPECT_TRUE(rig.waitFor(LocalTelemetryService::track, n));
        return rig.service.requestsTo(LocalTelemetryService::track).at(n - 1).json();
    }

    // Before the rig, so that events still under way when the rig settles find their facade.
    std::unique_ptr<StatsService> stats_;
    test::TelemetryRig rig;
    bool started_ = false;
};

} // namespace

TEST_F(StatsServiceTest, DeviceTypes)
{
    // Labels are trimmed and lowercased. An unknown label becomes "other", so free text such as a
    // device's own name is not sent on. Blank, empty and missing labels all give no value.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {QStringLiteral("  Desktop \t"), QStringLiteral("desktop")},
        {QStringLiteral("iOS"), QStringLiteral("ios")},
        {QStringLiteral("web"), QStringLiteral("web")},
        {QStringLiteral("Smart Fridge"), QStringLiteral("other")},
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [given, sent] : cases)
        EXPECT_EQ(StatsService::safeDeviceType(given), sent) << given.value_or(QStringLiteral("(none)")).toStdString();

    initialize();
    // The same cleaning has to apply when the label goes through an event, not only when the
    // helper is called directly.
    stats().trackConnectionVerifySuccess(QStringLiteral("  Desktop "), false);
    const Json success = event(1);
    EXPECT_EQ(success["event_category"], "connection");
    EXPECT_EQ(success["event_name"], "connection_verify_success");
    EXPECT_EQ(success["properties"], (Json{{"device_type", "desktop"}, {"is_trusted_device", false}}));
    stats().trackConnectionVerifySuccess(QStringLiteral(" "), true);
    // Without a usable device type the property is left out altogether, not sent as null or as an
    // empty string.
    EXPECT_EQ(event(2)["properties"], (Json{{"is_trusted_device", true}}));
}

TEST_F(StatsServiceTest, EveryEventWithItsProperties)
{
    test::LogCapture logs;
    initialize();
    struct Case {
        std::function<void()> call;
        const char* category;
        const char* name;
        Json properties;
        const char* logged; // at FINE, or empty
    };
    // The order of the rows matters, since row i is expected as request i + 1. Optional arguments
    // that are not given leave no key in the properties. The text length counts UTF-16 units:
    // "héllo" has 5 and the emoji takes 2, which makes 7.
    const std::vector<Case> cases = {
        {[&] { stats().trackConnectionVerifyFailed(QStringLiteral("Android"), QStringLiteral("code_mismatch"), 2); },
         "connection", "connection_verify_failed",
         Json{{"reason", "code_mismatch"}, {"device_type", "android"}, {"attempts", 2}},
         "Tracked connection_verify_failed event: code_mismatch"},
        {[&] { stats().trackConnectionVerifyFailed(std::nullopt, QStringLiteral("account_attest_failed")); },
         "connection", "connection_verify_failed", Json{{"reason", "account_attest_failed"}}, ""},
        {[&] { stats().trackReceiveFile(2048, StatsService::fileTypeOf(QStringLiteral("IMG_0001.JPG"))); },
         "file_transfer", "receive_file", Json{{"file_size", 2048}, {"file_type", "jpg"}}, "Tracked receive_file event"},
        {[&] { stats().trackSendFile(7, StatsService::fileTypeOf(QStringLiteral("Makefile"))); }, "file_transfer",
         "send_file", Json{{"file_size", 7}}, "Tracked send_file event"},
        {[&] { stats().trackReceiveText(5); }, "message", "receive_text", Json{{"text_length", 5}},
         "Tracked receive_text event"},
        {[&] { stats().trackSendText(QStringLiteral("héllo😀").size()); }, "message", "send_text",
         Json{{"text_length", 7}}, "Tracked send_text event"},
        {[&] { stats().trackLoginResult(std::nullopt, true); }, "account", "account_login_result",
         Json{{"success", true}}, ""},
        {[&] { stats().trackLoginResult(QStringLiteral("invalidCredentials"), false); }, "account",
         "account_login_result", Json{{"success", false}, {"error_code", "invalidCredentials"}}, ""},
        {[&] { stats().trackPromoImpression(QStringLiteral("apps_screen")); }, "account", "account_promo_impression",
         Json{{"position", "apps_screen"}}, ""},
        {[&] { stats().trackPromoTap(QStringLiteral("notes"), QStringLiteral("account_page")); }, "account",
         "promo_row_tap", Json{{"app_id", "notes"}, {"position", "account_page"}}, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        c.call();
        // Waiting for each event before the next call keeps the arrival order equal to the order
        // of the rows.
        const Json sent = event(i + 1);
        EXPECT_EQ(sent["event_category"], c.category) << c.name;
        EXPECT_EQ(sent["event_name"], c.name);
        // Comparing the dumped text is stricter than comparing values: a count sent as 2.0 would
        // not pass for 2.
        EXPECT_EQ(sent["properties"].dump(), c.properties.dump()) << c.name;
        // An empty text means that the row checks no log message. The others are waited for,
        // because the message may be written after the request has arrived.
        if (*c.logged) {
            EXPECT_TRUE(test::waitUntil([&] { return logs.contains(LogLevel::Fine, QString::fromUtf8(c.logged)); }))
                << c.logged;
        }
    }
}

TEST_F(StatsServiceTest, FileTypes)
{
    // The type is what follows the last dot of the file name, in lower case, so "archive.tar.gz"
    // gives "gz".
    EXPECT_EQ(StatsService::fileTypeOf(QStringLiteral("photo.JPG")), QStringLiteral("jpg"));
    EXPECT_EQ(StatsService::fileTypeOf(QStringLiteral("archive.tar.gz")), QStringLiteral("gz"));
    // A dot in a directory name does not count, and neither does one that begins or ends the file
    // name. Without an extension there is no type.
    EXPECT_EQ(StatsService::fileTypeOf(QStringLiteral("/home/u/dir.d/README")), std::nullopt);
    EXPECT_EQ(StatsService::fileTypeOf(QStringLiteral(".bashrc")), std::nullopt);
    EXPECT_EQ(StatsService::fileTypeOf(QStringLiteral("notes.")), std::nullopt);
}

TEST_F(StatsServiceTest, EventsBeforeInitializeOrAfterAFailedOneAreDroppedNotQueued)
{
    stats().trackSendText(3);
    // Gives the early event a chance to go out or be queued before the package starts, so that its
    // absence below means something.
    test::drainEvents();
    initialize();
    stats().trackSendText(4);
    // The first request carries length 4, so the event with length 3 was dropped and not held back
    // for later.
    EXPECT_EQ(event(1)["properties"]["text_length"], 4);
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::track).size(), 1u);

    test::LogCapture logs;
    // The co_return after the throw makes the second lambda a coroutine, so the exception travels
    // in the returned task and does not escape from the call itself.
    StatsService failing(StatsService::Telemetry{
        [] { return static_cast<telemetry::VobrinStatus*>(nullptr); },
        []() -> QCoro::Task<> { throw std::runtime_error("no device id"); co_return; },
    });
    // A failed start does not throw here. It shows only in the warning and in initialized()
    // staying false.
    QCoro::waitFor(failing.initialize());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("统计 SDK 初始化失败: no device id")));
    failing.trackSendText(5);
    test::drainEvents();
    EXPECT_FALSE(failing.initialized());
    // The event tracked on the failed facade must not turn up in the offline queue of the
    // fixture's package either.
    EXPECT_TRUE(rig.package().offlineStorage().items().empty());
}

TEST_F(StatsServiceTest, InitializeDoesNotWaitForTheFirstHeartbeat)
{
    // The service takes the heartbeat and never answers; no virtual time passes, so a start-up
    // that waited for it would wait here for good.
    rig.service.answer(LocalTelemetryService::heartbeat, std::nullopt);
    // The task is held and polled with a limit, because QCoro::waitFor would hang the whole test
    // if the start did wait for the heartbeat.
    QCoro::Task<> starting = stats().initialize();
    ASSERT_TRUE(test::waitUntil([&] { return starting.isReady(); }, 5000));
    EXPECT_TRUE(stats().initialized());
    stats().trackSendText(1);
    EXPECT_EQ(event(1)["event_name"], "send_text");
    // The heartbeat has reached the service but none has completed, so the start finished while
    // one was still open.
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::heartbeat, 1));
    EXPECT_EQ(rig.package().heartbeats().completedHeartbeats(), 0);
}

TEST_F(StatsServiceTest, ARefusedEventIsQueuedAndTheCallerNeverSeesAFailure)
{
    initialize();
    // Set after initialize, so only the events that follow are refused. The refused event moves to
    // the offline queue instead of being lost.
    rig.service.answer(LocalTelemetryService::track, LocalHttpsServer::Reply{500, {}});
    test::LogCapture logs;
    stats().trackReceiveText(9);
    ASSERT_TRUE(test::waitUntil([&] { return rig.package().offlineStorage().items().size() == 1; }));
    // A queue that cannot be written is logged with the event's failure text, never raised.
    rig.preferences.failWrites = true;
    // This event is refused too, but now the queue cannot store it. The call still returns
    // normally and the failure appears only as a warning that names the event.
    stats().trackReceiveFile(1, std::nullopt);
    EXPECT_TRUE(test::waitUntil(
        [&] { return logs.contains(LogLevel::Warning, QStringLiteral("Failed to track receive_file event: ")); }));
}

// The process-wide facade over the configured service, as start-up runs it. This program has no
// certificate that its test service would pass, so what goes out is refused and waits in the queue.
TEST(StatsServiceProductionTest, ConfiguredFromThePreferencesItStartsThePackage)
{
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    // The store has to be in place before the instance starts, because the service address and key
    // are read from the preferences.
    PreferenceStore::setInstance(preferences);
    test::LogCapture logs;

    // A plain http address is rejected during initialisation. The key is valid, so the address
    // alone is the cause.
    preferences->setString(QString::fromLatin1(telemetry::VobrinStatusConfig::baseUrlKey),
                           QStringLiteral("http://127.0.0.1:9"));
    preferences->setString(QString::fromLatin1(telemetry::VobrinStatusConfig::appKeyKey), LocalTelemetryService::appKey());
    QCoro::waitFor(StatsService::instance().initialize());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("统计 SDK 初始化失败: the telemetry base URL must be an https")));
    EXPECT_FALSE(StatsService::instance().initialized());

    // With both settings gone there is nothing to start. That counts as a normal state, logged as
    // information and not as a warning, and no package is created.
    preferences->remove(QString::fromLatin1(telemetry::VobrinStatusConfig::baseUrlKey));
    preferences->remove(QString::fromLatin1(telemetry::VobrinStatusConfig::appKeyKey));
    QCoro::waitFor(StatsService::instance().initialize());
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("No telemetry service is configured")));
    EXPECT_FALSE(StatsService::instance().initialized());
    EXPECT_EQ(telemetry::VobrinStatus::existing(), nullptr);

    LocalTelemetryService service;
    preferences->setString(QString::fromLatin1(telemetry::VobrinStatusConfig::baseUrlKey), service.origin());
    preferences->setString(QString::fromLatin1(telemetry::VobrinStatusConfig::appKeyKey), LocalTelemetryService::appKey());
    // The third attempt on the same instance succeeds, so neither a failed start nor an
    // unconfigured one prevents a later start.
    QCoro::waitFor(StatsService::instance().initialize());
    ASSERT_TRUE(StatsService::instance().initialized());
    StatsService::instance().trackSendText(3);
    // The unsent event is written to the preferences under the queue key, which is the sign that
    // delivery was tried and given up for now.
    ASSERT_TRUE(test::waitUntil([&] { return preferences->contains(QString::fromLatin1(telemetry::OfflineStorageManager::queueKey)); }));
    // No request gets through, and the failed handshakes show that connections were attempted and
    // stopped at the TLS stage.
    EXPECT_TRUE(service.server().requests().empty());
    EXPECT_GT(service.server().failedHandshakes(), 0);
    EXPECT_TRUE(preferences->getString(QStringLiteral("vobrin_status_device_id")));
}
