// One program per configuration: a second start finds the first, asks it to show its window and
// gives way; another configuration runs on its own; a lock left by a dead program is taken over.
#include "host/platform/single_instance.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstToShowItselfAndGivesWay)
{
    QTemporaryDir config;
    SingleInstance first(config.path());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.claim());

    SingleInstance second(config.path());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(test::waitUntil([&] { return activations == 1; }, 5000));

    QTemporaryDir otherConfig;
    SingleInstance elsewhere(otherConfig.path());
    EXPECT_TRUE(elsewhere.claim()) << "another configuration is another program";
    EXPECT_NE(elsewhere.socketPath(), first.socketPath());
}

TEST(SingleInstance, WhatADeadProgramLeftIsTakenOver)
{
    QTemporaryDir config;
    const QString path = SingleInstance(config.path()).socketPath();
    {
        // A lock whose owner no longer runs, and its socket file.
        QFile lock(path + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999\ntavlimo\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QFile socket(path);
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    SingleInstance restarted(config.path());
    EXPECT_TRUE(restarted.claim());
    SingleInstance second(config.path());
    EXPECT_FALSE(second.claim()) << "the new owner listens";
}

} // namespace
} // namespace tavlimo::host
