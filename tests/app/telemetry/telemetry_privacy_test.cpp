// What may leave the machine: a captured error and an event's properties that carry paths, e-mail
// addresses, network addresses, device names and tokens reach the local telemetry service
// scrubbed, through the package as production builds it.
#include "app/telemetry/vobrin_status.h"

#include "tests/support/telemetry_rig.h"
#include "tests/support/wait_until.h"

#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;
using test::LocalTelemetryService;

namespace {

// One private value of each kind per line: an absolute path runs to the end of its line.
const QStringList kLeakyLines = {
    QStringLiteral("StateError: open failed:/home/alice/tax.pdf"),
    QStringLiteral("saved receive_files/3f2a/scan.png"),
    QStringLiteral("invite alice%40example.org from 192.168.1.20 and fe80::1c2d%en0"),
    QStringLiteral("deviceName: Alice's MacBook"),
    QStringLiteral("authorization: Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhIn0.c2lnbmF0dXJl refresh_token=r3fr3sh-T0ken"),
    QStringLiteral("ws://192.168.1.20:5151/?deviceInfo=%7B%22name%22%3A%22Alice%22%7D"),
};
const QStringList kScrubbedLines = {
    QStringLiteral("StateError: open failed:<path>.pdf"),
    QStringLiteral("saved <path>.png"),
    QStringLiteral("invite <email> from <ip> and <ip>"),
    QStringLiteral("deviceName: <device>"),
    QStringLiteral("authorization: Bearer <token> refresh_token=<token>"),
    QStringLiteral("ws://<ip>:5151/?<query>"),
};
// Not one of these may be anywhere in what the service receives.
const char* const kPrivate[] = {"alice", "Alice", "tax", "3f2a", "192.168", "fe80", "eyJ", "r3fr3sh", "MacBook", "iPhone"};

class TelemetryPrivacyTest : public ::testing::Test {
protected:
    void SetUp() override { rig.status(); }

    static void expectNothingPrivateIn(const QByteArray& body)
    {
        for (const char* value : kPrivate)
            EXPECT_EQ(body.indexOf(value), -1) << value << " in " << body.constData();
    }

    test::TelemetryRig rig;
};

} // namespace

TEST_F(TelemetryPrivacyTest, ACapturedErrorArrivesScrubbed)
{
    QTimer::singleShot(0, [] { throw std::runtime_error(kLeakyLines.join(u'\n').toStdString()); });
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::error, 1));
    const test::RecordedRequest report = rig.service.requestsTo(LocalTelemetryService::error).front();
    Json body = report.json();
    EXPECT_EQ(json::toQString(body["message"]), kScrubbedLines.join(u'\n'));
    EXPECT_EQ(body["error_name"], "StateError");
    expectNothingPrivateIn(report.body);
}

TEST_F(TelemetryPrivacyTest, AnEventsPropertiesArriveScrubbed)
{
    Json properties = Json::object();
    properties["reason"] = json::toStd(kLeakyLines.join(u'\n'));
    properties["device_name"] = "Alice's iPhone";
    properties["refresh_token"] = "r3fr3sh-T0ken";
    properties["peer"] = "[fe80::1c2d]:5151";
    properties["attempts"] = 3;
    EXPECT_TRUE(QCoro::waitFor(rig.status().track(QStringLiteral("connection"), QStringLiteral("probe"), properties)));
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::track, 1));
    const test::RecordedRequest event = rig.service.requestsTo(LocalTelemetryService::track).back();
    Json body = event.json();
    const Json& sent = body.at("properties");
    EXPECT_EQ(json::toQString(sent["reason"]), kScrubbedLines.join(u'\n'));
    EXPECT_EQ(sent["device_name"], "<device>");
    EXPECT_EQ(sent["refresh_token"], "<token>");
    EXPECT_EQ(sent["peer"], "[<ip>]:5151");
    EXPECT_EQ(sent["attempts"], 3);
    // What the request needs to be counted stays.
    EXPECT_EQ(body["app_key"], json::toStd(LocalTelemetryService::appKey()));
    EXPECT_EQ(body["event_name"], "probe");
    expectNothingPrivateIn(event.body);
}
