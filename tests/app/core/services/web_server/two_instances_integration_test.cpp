// Two devices in two processes, each with its own home and its own LAN server on 127.0.0.1:
// the second dials the first, pairs with the code the first one shows, adopts its socket as an
// authorised connection of its own server, and both exchange encrypted text. The test program
// runs itself twice as the two devices (MessagingPeerProcess.Serve).

#include "tests/support/device_process.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

namespace {

const QString kPeerRole = QStringLiteral("TAVLIMO_MESSAGING_PEER");
const QString kPeerTest = QStringLiteral("MessagingPeerProcess.Serve");

} // namespace

TEST(MessagingPeerProcess, Serve)
{
    if (qEnvironmentVariableIsEmpty(kPeerRole.toLatin1()))
        GTEST_SKIP() << "runs only as a device process of TwoInstances";
    test::DeviceProcessPeer().run();
}

TEST(TwoInstances, PairByCodeAndChatBothWays)
{
    if (!qEnvironmentVariableIsEmpty(kPeerRole.toLatin1()))
        GTEST_SKIP();
    test::DeviceProcess first(kPeerTest, kPeerRole), second(kPeerTest, kPeerRole);
    QString error;
    const auto paired = test::pairDevices(first, second, &error);
    ASSERT_TRUE(paired) << error.toStdString();
    const QString firstId = paired->firstId, secondId = paired->secondId;

    ASSERT_EQ(second.ask(QStringLiteral("SEND %1 hello from the second").arg(firstId), QStringLiteral("SENT")),
              QStringLiteral("SENT ok"));
    QString seen;
    ASSERT_TRUE(waitUntil([&] {
        seen = first.ask(QStringLiteral("MESSAGES ") + secondId, QStringLiteral("MESSAGES"));
        return seen.contains(QLatin1String("hello from the second"));
    })) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith(QStringLiteral("MESSAGES 1 "))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("\"senderId\":\"%1\"").arg(secondId))) << seen.toStdString();

    ASSERT_EQ(first.ask(QStringLiteral("SEND %1 and back from the first").arg(secondId), QStringLiteral("SENT")),
              QStringLiteral("SENT ok"));
    ASSERT_TRUE(waitUntil([&] {
        seen = second.ask(QStringLiteral("MESSAGES ") + firstId, QStringLiteral("MESSAGES"));
        return seen.contains(QLatin1String("and back from the first"));
    })) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith(QStringLiteral("MESSAGES 1 "))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("\"senderId\":\"%1\"").arg(firstId))) << seen.toStdString();
}
