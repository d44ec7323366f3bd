/*
 * Gives xdg-open and xdg-mime a desktop made of files in a temporary folder, reached through
 * environment variables. Setting up a handler writes a small shell script, a desktop entry that
 * starts it and a line in the defaults list. When started, the script appends what it was handed
 * to a log named after the handler, and received reads that log back.
 */
#include "tests/support/desktop_handlers.h"

#include <QDir>
#include <QFile>

namespace tavlimo::test {

namespace {

void writeExecutable(const QString& path, const QByteArray& script)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(script);
    // Closed before it can be started, since Linux refuses to run a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

DesktopHandlers::DesktopHandlers()
{
    const QString root = root_.path();
    for (const char* folder : {"/bin", "/empty", "/config", "/data/applications", "/system", "/received"})
        QDir().mkpath(root + QLatin1String(folder));
    writeExecutable(root + QStringLiteral("/bin/broken-browser"), "#!/bin/sh\nexit 1\n");
    environment_.set("XDG_CONFIG_HOME", root + QStringLiteral("/config"))
        .set("XDG_DATA_HOME", root + QStringLiteral("/data"))
        // No system-wide applications: the machine's own browser is never started.
        .set("XDG_DATA_DIRS", root + QStringLiteral("/system"))
        .set("XDG_CONFIG_DIRS", root + QStringLiteral("/system"))
        .set("BROWSER", root + QStringLiteral("/bin/broken-browser"))
        // The generic desktop, whatever the machine runs.
        .set("XDG_CURRENT_DESKTOP", std::nullopt)
        .set("DESKTOP_SESSION", std::nullopt)
        .set("KDE_FULL_SESSION", std::nullopt)
        .set("GNOME_DESKTOP_SESSION_ID", std::nullopt)
        .set("DE", std::nullopt)
        .set("PATH", QStringLiteral("/usr/bin:/bin"));
    // xdg-open looks for scheme handlers only where there is a display; nothing is drawn on it.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        environment_.set("DISPLAY", QStringLiteral(":99"));
    // With no handler set up yet, this writes a list holding only its heading.
    writeDefaults();
}

QString DesktopHandlers::recorder(const QString& name)
{
    const QString path = root_.path() + QStringLiteral("/bin/") + name;
    const QString log = root_.path() + QStringLiteral("/received/") + name;
    // Only the first argument is logged, one line per start, and appending keeps earlier starts.
    // The path stands in single quotes in the script, so a name must not contain one.
    writeExecutable(path, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
    return path;
}

void DesktopHandlers::setUp(const QString& name, const QString& mimeType)
{
    const QString program = recorder(name);
    QFile entry(root_.path() + QStringLiteral("/data/applications/") + name + QStringLiteral(".desktop"));
    // All three values are filled in at once, so a percent sign in one is not taken for a
    // placeholder; %u stays as it is for the opener to replace with the address.
    if (entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %u\nMimeType=%3;\n")
                        .arg(name, program, mimeType)
                        .toUtf8());
    // For example x-scheme-handler/mailto=mailer.desktop for a handler named mailer.
    defaults_ << mimeType + QLatin1Char('=') + name + QStringLiteral(".desktop");
    writeDefaults();
}

void DesktopHandlers::setUpBrowser(const QString& name)
{
    environment_.set("BROWSER", recorder(name));
}

QStringList DesktopHandlers::received(const QString& name) const
{
    QFile log(root_.path() + QStringLiteral("/received/") + name);
    // The first start creates the log, so a missing file means the handler was not started. A
    // start with an empty argument leaves no entry, as blank lines are dropped.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void DesktopHandlers::removeOpener()
{
    environment_.set("PATH", root_.path() + QStringLiteral("/empty"));
}

void DesktopHandlers::writeDefaults()
{
    // The list is written whole each time from defaults_, so handlers set up earlier stay in it.
    QFile list(root_.path() + QStringLiteral("/config/mimeapps.list"));
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        list.write((QStringLiteral("[Default Applications]\n") + defaults_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace tavlimo::test
