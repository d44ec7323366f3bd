/*
 * Starts the program at log-in by keeping a desktop entry in the user's autostart folder. The file
 * is the only record of the setting: isEnabled() reads it afresh, registerItem() replaces it and
 * unregisterItem() deletes it, so changes made elsewhere are seen. The last two return nullopt on
 * success and an error text otherwise.
 */
#include "host/platform/xdg_autostart_login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavlimo::host {

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable) : executable_(std::move(executable)) {}

QString XdgAutostartLoginItem::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/tavlimo.desktop");
}

QString XdgAutostartLoginItem::execValue(const QString& executable)
{
    // Inside a quoted argument the characters " ` $ \ take a backslash; the desktop entry's own
    // string escaping then doubles every backslash once more.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Has to follow the loop so that the backslashes added there are doubled too: $ became \$ and
    // now becomes \\$, while a backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A percent sign would be read as a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool XdgAutostartLoginItem::isEnabled() const
{
    QFile file(entryPath());
    // A missing or unreadable entry counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = file.readAll();
    for (const QByteArray& line : contents.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Either line turns the entry off while its file stays. Only these exact spellings match,
        // apart from space around the line.
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

std::optional<QString> XdgAutostartLoginItem::registerItem()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not create the folder %1").arg(QFileInfo(path).absolutePath());
    const QString program = executable_.isEmpty() ? QCoreApplication::applicationFilePath() : executable_;
    // QSaveFile writes to a temporary file and replaces the entry on commit, so a failure keeps
    // the earlier entry. An error while writing makes the commit fail.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tavlimo\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(program));
    file.write(entry.toUtf8());
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem()
{
    QFile file(entryPath());
    // An entry already gone counts as removed, so a second call succeeds.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return file.errorString();
}

} // namespace tavlimo::host
