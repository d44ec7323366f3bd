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

WId ProgramWindow::find()
{
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    tree.waitForFinished(10000);
    static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Tavlimo\":.* 393x852\\+"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(tree.readAllStandardOutput()));
    return match.hasMatch() ? WId(match.captured(1).toULongLong(nullptr, 16)) : 0;
}

QImage ProgramWindow::grab(const QString& name)
{
    const WId window = find();
    const QImage image = window ? QGuiApplication::primaryScreen()->grabWindow(window).toImage() : QImage();
    if (!image.isNull())
        image.save(shots() + name + QStringLiteral(".png"));
    return image;
}

bool ProgramWindow::click(int x, int y)
{
    const WId window = find();
    if (!window)
        return false;
    // Without a window manager nothing gives the window the keyboard focus: the test does.
    return xdotool({QStringLiteral("windowfocus"), windowArgument(window)})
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
