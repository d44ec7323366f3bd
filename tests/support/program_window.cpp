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
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString windowArgument(WId window) { return QString::number(window); }

} // namespace

WId ProgramWindow::find() const
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                                             QString::number(processId_), QStringLiteral("--name"),
                                             QStringLiteral("^Tavlimo$")});
    search.waitForFinished(10000);
    static const QRegularExpression size(QStringLiteral("Width: 393\\s+Height: 852"));
    for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id.trimmed()});
        info.waitForFinished(10000);
        if (size.match(QString::fromUtf8(info.readAllStandardOutput())).hasMatch())
            return WId(id.trimmed().toULongLong());
    }
    return 0;
}

QImage ProgramWindow::grab(const QString& name) const
{
    const WId window = find();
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
    // Without a window manager nothing gives the window the keyboard focus: the test does.
    return xdotool({QStringLiteral("windowraise"), windowArgument(window)})
           && xdotool({QStringLiteral("windowfocus"), windowArgument(window)})
           && xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowArgument(window),
                       QString::number(x), QString::number(y)})
           && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

bool ProgramWindow::answerDialog(const QString& title, const QString& text, const QString& key) const
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                                             QString::number(processId_), QStringLiteral("--name"), title});
    search.waitForFinished(10000);
    const QStringList found = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (found.isEmpty())
        return false;
    const QString dialog = found.first().trimmed();
    return xdotool({QStringLiteral("windowraise"), dialog}) && xdotool({QStringLiteral("windowfocus"), dialog})
           && type(text, key);
}

bool ProgramWindow::type(const QString& text, const QString& key)
{
    if (!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}))
        return false;
    return key.isEmpty() || xdotool({QStringLiteral("key"), key});
}

int ProgramWindow::pixelsOf(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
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
