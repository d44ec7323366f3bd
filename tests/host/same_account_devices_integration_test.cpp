// Real programs with homes and keyrings of their own, restored into accounts of the local
// account service, inside the isolated test environment (its Avahi daemon): two of one account
// find each other by DNS-SD, the smaller device id dials, and each holds the other as an
// attested same-account connection without any code; a peer that stops answering is dropped
// for silence; a program of another account is never connected.
#include "tests/support/app_run.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

namespace tavlimo {
namespace {

const QString kOwner = QStringLiteral("owner@example.org");
const QString kStranger = QStringLiteral("stranger@example.org");

struct Program {
    QTemporaryDir home;
    std::unique_ptr<test::AppRun> run;
    QString id;
};

class SameAccountDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TAVLIMO_TEST_ENV"))
            GTEST_SKIP() << "needs the isolated test environment (its own Avahi daemon and keyrings)";
    }

    std::unique_ptr<Program> start(const QString& email)
    {
        auto program = std::make_unique<Program>();
        const auto signIn = service.storedSignIn(email);
        const QString accountId = signIn.first;
        const QString refreshToken = signIn.second;
        const QString runtime = program->home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        test::AppRun::OwnSession session;
        session.seed = {QStringLiteral(TAVLIMO_BINARY_DIR "/tests/tavlimo_account_seed"), accountId, email,
                        refreshToken};
        session.environment = {{QStringLiteral("TAVLIMO_ACCOUNT_SERVICE_ORIGIN"), service.origin()},
                               {QStringLiteral("XDG_RUNTIME_DIR"), runtime}};
        program->run = std::make_unique<test::AppRun>(program->home.path(), session);
        return program;
    }

    // The id the program announces, once its discovery runs.
    static QString announcedId(Program& program)
    {
        static const QRegularExpression started(QStringLiteral("同账号自动发现已启动: self=(\\S+) port=\\d+"));
        QRegularExpressionMatch match;
        EXPECT_TRUE(program.run->waitFor(QStringLiteral("同账号自动发现已启动"), 60000)) << program.run->output().toStdString();
        match = started.match(program.run->output());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    test::FakeAccountService service;
};

TEST_F(SameAccountDevicesTest, DevicesOfOneAccountConnectWithoutACodeAndAStrangerNever)
{
    auto first = start(kOwner);
    auto second = start(kOwner);
    auto stranger = start(kStranger);
    first->id = announcedId(*first);
    second->id = announcedId(*second);
    stranger->id = announcedId(*stranger);
    ASSERT_FALSE(first->id.isEmpty());
    ASSERT_FALSE(second->id.isEmpty());
    ASSERT_NE(first->id, second->id);

    Program& dialer = first->id < second->id ? *first : *second;
    Program& listener = first->id < second->id ? *second : *first;
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("已连接同账号对端: ") + listener.id, 30000)) << dialer.run->output().toStdString();
    EXPECT_TRUE(listener.run->waitFor(QStringLiteral("同账号断言通过，连接已授权: ") + dialer.id, 10000))
        << listener.run->output().toStdString();
    EXPECT_TRUE(dialer.run->output().contains(QStringLiteral("已收编同账号对端连接: ") + listener.id));
    // The listener never dialled back, and nobody asked for a code.
    EXPECT_FALSE(listener.run->output().contains(QStringLiteral("已连接同账号对端: ")));
    EXPECT_FALSE(dialer.run->output().contains(QStringLiteral("verification_required")));
    EXPECT_FALSE(listener.run->output().contains(QStringLiteral("已发送 verification_required")));

    // The stranger's hint is another account's: nobody dials it, and it dials nobody.
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("已连接同账号对端")));
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("同账号断言通过")));
    EXPECT_FALSE(stranger->run->output().contains(QStringLiteral("已收编同账号对端连接")));
    for (Program* program : {first.get(), second.get()})
        EXPECT_FALSE(program->run->output().contains(QStringLiteral("已连接同账号对端: ") + stranger->id));

    // Heartbeats go both ways over the handed-over socket; a listener that then stops answering
    // (no close, no FIN) is dropped by the dialler's silence limit.
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("Inner message type: heartbeat_reply"), 15000))
        << dialer.run->output().toStdString();
    ASSERT_TRUE(listener.run->signal(SIGSTOP));
    EXPECT_TRUE(dialer.run->waitFor(QStringLiteral("对端心跳超时，判定失联并断开: peer=") + listener.id, 40000))
        << dialer.run->output().toStdString() << "\n--- listener ---\n" << listener.run->output().toStdString();
    listener.run->signal(SIGCONT);
}

} // namespace
} // namespace tavlimo
