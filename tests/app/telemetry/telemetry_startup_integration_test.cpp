// The real program with its telemetry pointed at a service that takes the connection and never
// answers: the package starts, its first heartbeat goes out, and the LAN server comes up. That
// start-up does not wait for the heartbeat is shown in virtual time by the StatsService test;
// how fast it comes up against an unconfigured start is measured by bench_telemetry_startup.
#include "app/core/utils/network_utility.h"
#include "tests/support/app_run.h"
#include "tests/support/unanswering_service.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

TEST(TelemetryStartupIntegrationTest, AnUnansweringServiceDoesNotHoldUpTheServer)
{
    if (!qEnvironmentVariableIsSet("TAVLIMO_TEST_ENV"))
        GTEST_SKIP() << "needs scripts/test-env: the program's server wants a LAN address and a keychain";
    if (!QCoro::waitFor(NetworkUtility::instance().findBestLocalIp()))
        GTEST_SKIP() << "no local non-loopback IPv4 address here, so the program's server does not start";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::UnansweringService service;
    service.configure(home.path());

    test::AppRun app(home.path());
    ASSERT_TRUE(app.listeningPort()) << app.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return service.connections() > 0; })) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("统计 SDK 初始化失败")));
    EXPECT_FALSE(app.output().contains(QStringLiteral("No telemetry service is configured")));
}

} // namespace
} // namespace tavlimo
