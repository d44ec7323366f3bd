/*
 * Drives a running program's window from outside by starting xdotool and xwininfo as child
 * processes and reading their exit codes or output. grab() and click() look the window up again
 * through find() on each call, so no window id is kept that could go stale. click() and
 * focusWindowTitled() give the window the focus, which type() relies on, since it names no window
 * itself. Each child process blocks the caller for at most ten seconds.
 */
#include "tests/support/program_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

namespace tavlimo::test {

namespace {

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // waitForFinished() is false both when the tool could not be started and when it ran past the
    // limit; a crash or a non-zero exit code counts as failure too.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString windowArgument(WId window) { return QString::number(window); }

// The top-level windows of the process titled exactly `title`.
QStringList windowsTitled(qint64 processId, const QString& title)
{
    QProcess search;
    // --all demands that both the process id and the name match. The name is a regular expression,
    // so the title is escaped and anchored: "Tavlimo" does not match "Tavlimo Settings".
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                                             QString::number(processId), QStringLiteral("--name"),
                                             QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    search.waitForFinished(10000);
    // One id comes per line; skipping empty parts drops the piece after the last newline, so no
    // match gives an empty list.
    QStringList ids = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& id : ids)
        id = id.trimmed();
    return ids;
}

bool raiseAndFocus(WId window)
{
    // Without a window manager nothing gives a window the keyboard focus: the test does.
    return xdotool({QStringLiteral("windowraise"), windowArgument(window)})
           && xdotool({QStringLiteral("windowfocus"), windowArgument(window)});
}

} // namespace

WId ProgramWindow::find() const
{
    // xwininfo prints the two sizes on separate lines, so \s+ has to span the line break and the
    // indentation.
    static const QRegularExpression size(QStringLiteral("Width: 393\\s+Height: 852"));
    for (const QString& id : windowsTitled(processId_, QStringLiteral("Tavlimo"))) {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        info.waitForFinished(10000);
        if (size.match(QString::fromUtf8(info.readAllStandardOutput())).hasMatch())
            return WId(id.toULongLong());
    }
    return 0;
}

bool ProgramWindow::focusWindowTitled(const QString& title) const
{
    const QStringList windows = windowsTitled(processId_, title);
    return !windows.isEmpty() && raiseAndFocus(WId(windows.first().toULongLong()));
}

QImage ProgramWindow::grab(const QString& name) const
{
    const WId window = find();
    // grabWindow() reads pixels from the screen, so a window lying on top would end up in the
    // picture.
    if (window)
        xdotool({QStringLiteral("windowraise"), windowArgument(window)});
    const QImage image = window ? QGuiApplication::primaryScreen()->grabWindow(window).toImage() : QImage();
    if (!image.isNull())
        image.save(shots() + name + QStringLiteral(".png"));
    return image;
}

bool ProgramWindow::click(int x, int y) const
{
    const WId window = find();
    if (!window)
        return false;
    // The chain stops at the first failure, so the button is not pressed when the focus or the
    // pointer did not get there.
    return raiseAndFocus(window)
           && xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowArgument(window),
                       QString::number(x), QString::number(y)})
           && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

bool ProgramWindow::type(const QString& text, const QString& key)
{
    if (!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}))
        return false;
    return key.isEmpty() || xdotool({QStringLiteral("key"), key});
}

int ProgramWindow::pixelsOf(const QImage& image, QColor colour, QRect area)
{
    // Clipping keeps pixelColor() inside the image. An area wholly outside leaves an empty
    // rectangle, and the count stays 0.
    const QRect inside = area.isNull() ? image.rect() : area.intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A red of 200 accepts 196 to 204; alpha is not compared.
            if (qAbs(pixel.red() - colour.red()) <= 4 && qAbs(pixel.green() - colour.green()) <= 4
                && qAbs(pixel.blue() - colour.blue()) <= 4)
                ++count;
        }
    return count;
}

QString ProgramWindow::shots()
{
    const QString dir = QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots/");
    QDir().mkpath(dir);
    return dir;
}

} // namespace tavlimo::test
