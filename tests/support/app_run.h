#pragma once

// The real program, started as a user starts it, with a home of its own; tests read what it
// prints.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace tavlimo::test {

// Trusts a device in the store of a program that runs with `home`, as the program's own trust
// store writes it after a code, so that the program lets the device return without one.
void trustInProgramStore(const QString& home, const QString& deviceId, const QString& name, const QString& type,
                         const QString& publicKey, const QString& signingPublicKey);

// The built `tavlimo` executable.
QString tavlimoExecutable();
// Inside the isolated test environment with an X server (and its tray host).
bool withTray();
// Why the program's server cannot start here (outside the test environment, or without a LAN
// address), for a test to skip with; none when it can.
std::optional<std::string> whyTheServerCannotStartHere();

class AppRun {
public:
    enum class Keychain { AsItIs, Unreachable };
    enum class Launcher { Program, RunAppScript };

    // A session bus and a fresh keyring of the program's own, so that two programs are two
    // devices. `seed` (a program and its arguments) runs in that session before the program.
    struct OwnSession {
        QStringList seed;
        QList<QPair<QString, QString>> environment;
        // The window on the test environment's X server (offscreen elsewhere) instead of offscreen.
        bool display = false;
        // False: the bus has no Secret Service at all, as on a desktop without GNOME or KDE.
        bool keyring = true;
    };

    // `home` gets the XDG folders config/, data/ and cache/ below it. The run-app script starts
    // the program as `make run` does, with its virtual display and private keyring where needed.
    // A `descriptorLimit` runs it as under `ulimit -n`.
    explicit AppRun(const QString& home, bool display = true, Keychain keychain = Keychain::AsItIs,
                    Launcher launcher = Launcher::Program, std::optional<int> descriptorLimit = std::nullopt);
    AppRun(const QString& home, OwnSession session);
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    // Reads output until it contains `text`; a program that hangs or ends fails after a
    // generous wait.
    bool waitFor(const QString& text, int timeoutMs = 30000);
    int finish(int timeoutMs = 30000);
    // Asks the program (or the script) to end as a session's log-out does, and waits for it.
    int terminate(int timeoutMs = 30000);
    const QString& output();
    QStringList lines() { return output().split(QLatin1Char('\n')); }
    qint64 processId() const { return process_.processId(); }
    // The port of the program's "HTTP server listening on …:PORT" line, once it is printed.
    std::optional<int> listeningPort(int timeoutMs = 30000);
    // The program's own process id: the session's process is not the program in its own session.
    std::optional<qint64> programPid();
    // Sends a signal to the program itself (not to the session around it); false before it runs.
    bool signal(int signalNumber);
    // The program's open descriptors right now; none when it does not run.
    std::optional<int> openDescriptors() const;

private:
    bool waitUntil(const std::function<bool()>& printed, int timeoutMs);
    void collect();
    void endOwnSession();

    QProcess process_;
    QString output_;
    bool ownSession_ = false;
};

} // namespace tavlimo::test
