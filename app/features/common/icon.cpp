/*
 * Draws a named SVG icon in one colour. A change of name or colour schedules a repaint; paint()
 * then fetches a parsed renderer from a cache shared by all icons, draws the shape into an
 * off-screen image, recolours it there and places it centred in the item. An empty or unknown name
 * draws nothing.
 */
#include "app/features/common/icon.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QQuickWindow>
#include <QtMath>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace tavlimo {

namespace {

QString pathOf(const QString& name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

QSvgRenderer* rendererFor(const QString& name)
{
    if (!Icon::exists(name))
        return nullptr;
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto found = renderers.find(name);
    if (found == renderers.end()) {
        auto renderer = std::make_shared<QSvgRenderer>(pathOf(name));
        // A file that cannot be parsed is stored as null, so it is read once and later lookups get
        // null from the cache.
        found = renderers.insert(name, renderer->isValid() ? renderer : nullptr);
    }
    return found->get();
}

} // namespace

Icon::Icon(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(size_, size_);
    setAntialiasing(true);
}

bool Icon::exists(const QString& name)
{
    return !name.isEmpty() && QFile::exists(pathOf(name));
}

void Icon::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    // A misspelt name is a fault of the view that uses it; the screen tests fail on this warning.
    if (!name.isEmpty() && !exists(name))
        qWarning("Icon: there is no icon named \"%s\"", qPrintable(name));
    emit nameChanged();
    update();
}

void Icon::setColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void Icon::setSize(qreal size)
{
    if (qFuzzyCompare(size_, size))
        return;
    size_ = size;
    setImplicitSize(size, size);
    // paint() works from width() and height(), so the size acts only through the implicit size and
    // no update() is requested here.
    emit sizeChanged();
}

void Icon::paint(QPainter* painter)
{
    QSvgRenderer* renderer = rendererFor(name_);
    if (!renderer || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const qreal side = qMin(width(), height());
    // The image is sized in device pixels to stay sharp: a side of 24 at ratio 1.5 gives 36
    // pixels, and 26.4 would round up to 27.
    QImage image(QSize(qCeil(side * ratio), qCeil(side * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter shape(&image);
        shape.setRenderHint(QPainter::Antialiasing);
        renderer->render(&shape);
        // SourceIn keeps the alpha already drawn and replaces its colour, which is why the image
        // must start out transparent.
        shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
        shape.fillRect(image.rect(), color_);
    }
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF((width() - side) / 2, (height() - side) / 2), image);
}

} // namespace tavlimo
