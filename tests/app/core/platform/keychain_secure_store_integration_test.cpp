// What a keychain read reports in the sessions a desktop may have, each a real session bus of
// its own: no Secret Service on it, a Secret Service with no collection yet, a keyring that
// stays locked, and an unlocked one. Only the first two may be told apart as "no keyring": the
// device keys then go to a file, while a locked keyring may hold them and is never bypassed.
#include "app/core/platform/secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdio>

namespace tavlimo {
namespace {

const char* kChildVariable = "TAVLIMO_KEYCHAIN_SESSION_CHILD";

// The read, inside the session the test below starts.
TEST(KeychainSessionChild, ReportsWhatAReadFinds)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs only inside a session of KeychainSessions";
    KeychainSecureStore keychain(QStringLiteral("TavlimoKeychainSessionTest"));
    const SecureReadResult read = QCoro::waitFor(keychain.read(QStringLiteral("device-record")));
    std::printf("REPORT status=%d noKeyring=%d\n", int(read.status), int(read.noKeyring));
    std::fflush(stdout);
}

struct Session {
    const char* name;
    // Run in the session before the read.
    const char* setup;
    // A keyring made earlier with a password this session does not know.
    bool staleKeyring;
    SecureReadResult::Status status;
    bool noKeyring;
};

class KeychainSessions : public ::testing::TestWithParam<Session> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
        ASSERT_TRUE(scratch_.isValid());
    }

    // Runs `script` in a new private session bus (nothing activatable) with the keyring files
    // under the scratch folder; the run gets a runtime folder of its own, so that a keyring
    // daemon of an earlier session is never reached.
    QByteArray inSession(const QString& script, const QStringList& arguments = {})
    {
        const QString runtime = scratch_.filePath(QStringLiteral("run-%1").arg(++sessions_));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), scratch_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), scratch_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        QProcess session;
        session.setProcessEnvironment(env);
        session.start(QStringLiteral("dbus-run-session"),
                      QStringList{QStringLiteral("--config-file=" TAVLIMO_SOURCE_DIR "/scripts/private-session-bus.conf"),
                                  QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                  QStringLiteral("sh")}
                          + arguments);
        if (!session.waitForFinished(60000))
            ADD_FAILURE() << "the session did not end";
        return session.readAllStandardOutput();
    }

    QTemporaryDir scratch_;
    int sessions_ = 0;
};

TEST_P(KeychainSessions, OnlyAMissingKeyringCountsAsNone)
{
    const Session& c = GetParam();
    if (c.staleKeyring)
        inSession(QStringLiteral("echo -n made-earlier | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                 " && echo -n seed | secret-tool store --label=seed tavlimo seed"));
    const QByteArray output
        = inSession(QString::fromLatin1(c.setup) + QStringLiteral("\nexport ") + QString::fromLatin1(kChildVariable)
                        + QStringLiteral("=1\nexec \"$1\" --gtest_filter=KeychainSessionChild.ReportsWhatAReadFinds"),
                    {QCoreApplication::applicationFilePath()});
    const QByteArray expected = QStringLiteral("REPORT status=%1 noKeyring=%2")
                                    .arg(int(c.status))
                                    .arg(int(c.noKeyring))
                                    .toLatin1();
    EXPECT_TRUE(output.contains(expected)) << output.constData();
}

using Status = SecureReadResult::Status;
constexpr char kStartLocked[] = "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1";

INSTANTIATE_TEST_SUITE_P(
    Desktops, KeychainSessions,
    ::testing::Values(Session{"NoSecretServiceOnTheBus", ":", false, Status::Unavailable, true},
                      Session{"ASecretServiceWithoutACollection", kStartLocked, false, Status::Unavailable, true},
                      Session{"ALockedKeyring", kStartLocked, true, Status::Unavailable, false},
                      Session{"AnUnlockedKeyring",
                              "echo -n unlocked | gnome-keyring-daemon --unlock --components=secrets >/dev/null", false,
                              Status::NotFound, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlimo
