/*
 * Draws the status-bar images from SVG resources in the palette's text colour. Every image goes
 * through fromSvg(), which reads the colour at the time of the call, so an icon made before a
 * palette change keeps the old colour until it is made again. A QGuiApplication must exist first,
 * for the pixmaps.
 */
#include "host/status_bar_icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// Stands at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initStatusBarIconResources()
{
    // The icons live in the host's static library, whose resource initialiser the linker would
    // otherwise drop.
    Q_INIT_RESOURCE(status_bar_icons);
}

namespace tavlimo::host {

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/tavlimo/status-bar/") + name + QStringLiteral(".svg");
}

} // namespace

QColor StatusBarIcons::strokeColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QIcon StatusBarIcons::fromSvg(const QString& path)
{
    // The static runs the initialiser once, before the first resource is opened.
    static const bool initialised = (initStatusBarIconResources(), true);
    Q_UNUSED(initialised);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // Replaced in the text before parsing; name() gives #rrggbb, so any alpha is dropped.
    svg.replace("currentColor", strokeColor().name().toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QIcon icon;
    // Draws at 18, 36 and 54 pixels, so that denser screens need not enlarge the smallest.
    for (int scale : {1, 2, 3}) {
        QPixmap pixmap(18 * scale, 18 * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    icon.setIsMask(true);
    return icon;
}

std::optional<QIcon> StatusBarIcons::symbolImage(StatusBarIconType type)
{
    if (!isSymbolStyle(type))
        return std::nullopt;
    QIcon icon = fromSvg(resourcePath(rawValue(type)));
    // fromSvg gives a null icon when the file is missing or is no valid SVG.
    if (icon.isNull())
        return std::nullopt;
    return icon;
}

QIcon StatusBarIcons::createBidirectionalIcon()
{
    return fromSvg(resourcePath(QStringLiteral("custom_bidirectional")));
}

QIcon StatusBarIcons::createCircleIcon()
{
    return fromSvg(resourcePath(QStringLiteral("custom_circle")));
}

QIcon StatusBarIcons::createMinimalIcon()
{
    return fromSvg(resourcePath(QStringLiteral("custom_minimal")));
}

} // namespace tavlimo::host
