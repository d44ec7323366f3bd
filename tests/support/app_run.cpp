/*
 * Runs the built program as a child process over a home directory of the test's own: directly,
 * through the run-app script, or inside a private D-Bus session. Both constructors finish the
 * environment before they start the process, because QProcess hands it over at the start. What the
 * child prints on either channel gathers in one text, which the waits, the port lookup and the pid
 * lookup search from its beginning. In a private session the direct child is dbus-run-session, so
 * signals go to the pid that the shell script printed.
 */
#include "tests/support/app_run.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/network_utility.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace tavlimo::test {

void trustInProgramStore(const QString& home, const QString& deviceId, const QString& name, const QString& type,
                         const QString& publicKey, const QString& signingPublicKey)
{
    // Only this store is on disk, below the folder that programEnvironment sets as
    // XDG_CONFIG_HOME; the crypto service's keychain and preferences live in memory and end with
    // the call.
    SettingsPreferenceStore preferences(home + QStringLiteral("/config/Tavlimo/Tavlimo.ini"));
    MemorySecureStore keychain;
    MemoryPreferenceStore cryptoPreferences;
    CryptoService crypto(keychain, cryptoPreferences, Clock::system());
    TrustedDeviceService store(preferences, crypto, Clock::system());
    EXPECT_TRUE(QCoro::waitFor(store.trustDevice(deviceId, name, type, publicKey, signingPublicKey)));
}

QString tavlimoExecutable()
{
    // The environment variable wins over the compiled-in directory; set but empty, it counts as
    // unset.
    const QByteArray build = qgetenv("TAVLIMO_BINARY_DIR");
    return (build.isEmpty() ? QStringLiteral(TAVLIMO_BINARY_DIR) : QString::fromLocal8Bit(build))
           + QStringLiteral("/host/tavlimo");
}

std::optional<std::string> whyTheServerCannotStartHere()
{
    if (!qEnvironmentVariableIsSet("TAVLIMO_TEST_ENV"))
        return "needs scripts/test-env: the program's server wants a LAN address and a keychain";
    if (!QCoro::waitFor(NetworkUtility::instance().findBestLocalIp()))
        return "no local non-loopback IPv4 address here, so the program's server does not start";
    return std::nullopt;
}

bool withTray()
{
    // A DISPLAY outside the test environment does not count, so a run there stays offscreen
    // instead of opening windows on a desktop.
    return qEnvironmentVariableIsSet("TAVLIMO_TEST_ENV") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

namespace {

QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // A platform set for the test process must not leak into the program; the constructors choose
    // one or leave it unset.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// Inside the own session: the keyring (unless the session is to have none), the seed, then the
// program in the shell's place, so that the printed pid is the program's.
const char* const kOwnSessionScript
    = "if [ \"$TAVLIMO_OWN_SESSION_KEYRING\" = 1 ]; then\n"
      "  echo -n tavlimo-own-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97\n"
      "fi\n"
      "program=$1; shift\n"
      "if [ $# -gt 0 ]; then \"$@\" || exit 98; fi\n"
      "echo \"tavlimo-pid $$\"\n"
      "exec \"$program\"\n";

} // namespace

AppRun::AppRun(const QString& home, bool display, Keychain keychain, Launcher launcher,
               std::optional<int> descriptorLimit)
{
    // The modifier runs in the child between fork and exec, so the test process keeps its own
    // limit. Soft and hard limit are equal, which keeps an unprivileged program from raising the
    // soft one again.
    if (descriptorLimit)
        process_.setChildProcessModifier([limit = rlim_t(*descriptorLimit)] {
            const rlimit descriptors{limit, limit};
            setrlimit(RLIMIT_NOFILE, &descriptors);
        });
    QProcessEnvironment env = programEnvironment(home);
    // Without a display the platform stays unset too, so Qt makes its own choice and finds neither
    // X11 nor Wayland.
    if (!display) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    } else if (!withTray()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    if (keychain == Keychain::Unreachable) {
        // No session bus, and no X server that could start one: the keychain cannot be reached.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tavlimo-bus"));
        // This overrides the platform chosen above, even xcb. It has to come after that choice.
        if (launcher == Launcher::Program) {
            env.remove(QStringLiteral("DISPLAY"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
    }
    if (launcher == Launcher::RunAppScript) {
        // What the script finds on a user's machine: a display or none, never a test platform.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("TMPDIR"), home);
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (launcher == Launcher::RunAppScript)
        process_.start(QStringLiteral(TAVLIMO_SOURCE_DIR "/scripts/run-app"), {tavlimoExecutable()});
    else
        process_.start(tavlimoExecutable(), {});
}

AppRun::AppRun(const QString& home, OwnSession session) : ownSession_(true)
{
    QProcessEnvironment env = programEnvironment(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               session.display && withTray() ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("TAVLIMO_OWN_SESSION_KEYRING"), session.keyring ? QStringLiteral("1") : QStringLiteral("0"));
    // Inserted last, so a test's entries can replace anything set above, including the platform
    // and the keyring switch.
    for (const auto& [name, value] : session.environment)
        env.insert(name, value);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // After `sh -c script`, the next argument becomes $0, the executable $1 and the seed the rest.
    // With the seed {"tool", "add"}, the script's shift leaves $1 = tool and $# = 2; with an empty
    // seed $# is 0 and the seed step is skipped.
    QStringList arguments{QStringLiteral("--config-file=" TAVLIMO_SOURCE_DIR "/scripts/private-session-bus.conf"),
                          QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QString::fromLatin1(kOwnSessionScript), QStringLiteral("sh"), tavlimoExecutable()};
    arguments << session.seed;
    process_.start(QStringLiteral("dbus-run-session"), arguments);
}

std::optional<qint64> AppRun::programPid()
{
    if (!ownSession_)
        return process_.processId() > 0 ? std::optional<qint64>(process_.processId()) : std::nullopt;
    // The shell prints its pid just before exec, which keeps the pid. The newline in the pattern
    // prevents a partly read number, such as 12 of 1234, from matching.
    static const QRegularExpression printed(QStringLiteral("tavlimo-pid (\\d+)\n"));
    const auto match = printed.match(output());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

bool AppRun::signal(int signalNumber)
{
    const auto pid = programPid();
    // The check for a positive pid matters: kill with 0 would signal the test's own process group,
    // and with -1 every process it may signal.
    return pid && *pid > 0 && ::kill(static_cast<pid_t>(*pid), signalNumber) == 0;
}

// The session's bus goes when the program ends; ending the session first would orphan the program.
void AppRun::endOwnSession()
{
    if (!ownSession_ || process_.state() == QProcess::NotRunning)
        return;
    // A stopped process acts on SIGTERM only once it continues, so SIGCONT goes first.
    signal(SIGCONT);
    signal(SIGTERM);
    if (!process_.waitForFinished(10000))
        signal(SIGKILL);
}

AppRun::~AppRun()
{
    endOwnSession();
    // Also reached by a private session whose script has not printed a pid yet: the signals above
    // had no target then, so the session process itself is ended here.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
}

int AppRun::terminate(int timeoutMs)
{
    if (ownSession_)
        signal(SIGTERM);
    else if (process_.state() != QProcess::NotRunning)
        process_.terminate();
    return finish(timeoutMs);
}

bool AppRun::waitFor(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return output().contains(text); }, timeoutMs);
}

bool AppRun::waitUntil(const std::function<bool()>& printed, int timeoutMs)
{
    // The event loop runs meanwhile, so that the test's own sockets keep talking to the program.
    test::waitUntil([&] { return printed() || process_.state() == QProcess::NotRunning; }, timeoutMs);
    // Asked once more after the wait, because a program may print the text and end between two
    // checks; ending alone is not a failure.
    return printed();
}

int AppRun::finish(int timeoutMs)
{
    // Waiting comes before collecting, so the last output is included. The exit code has a meaning
    // only if the process ended normally within the timeout.
    process_.waitForFinished(timeoutMs);
    collect();
    return process_.exitCode();
}

// The reference is to the growing member, so a caller that keeps it sees later output as well.
const QString& AppRun::output()
{
    collect();
    return output_;
}

std::optional<int> AppRun::listeningPort(int timeoutMs)
{
    // Up to the address that follows the port, so that a half-printed port is not read.
    static const QRegularExpression listening(QStringLiteral("HTTP server listening on \\S*:(\\d+) \\(address"));
    QRegularExpressionMatch match;
    // The predicate stores its match outside the lambda, so the capture below comes from the check
    // that succeeded. "listening on host:8080 (address" gives 8080; the greedy \S* leaves only the
    // digits after the last colon.
    if (!waitUntil([&] { return (match = listening.match(output())).hasMatch(); }, timeoutMs))
        return std::nullopt;
    return match.captured(1).toInt();
}

std::optional<int> AppRun::openDescriptors() const
{
    if (process_.state() != QProcess::Running)
        return std::nullopt;
    // Each entry below fd is a link, and those of sockets and pipes point to no real path; QDir
    // leaves such links out unless System is given.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(process_.processId())).entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// readAll empties the process's buffer, so output_ is the only copy of what was read.
void AppRun::collect() { output_ += QString::fromUtf8(process_.readAll()); }

} // namespace tavlimo::test
