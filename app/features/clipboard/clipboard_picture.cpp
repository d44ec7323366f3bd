/*
 * Paints an image scaled to fit the item, with optional rounded corners. target() works out the
 * rectangle that both paintedSize() and paint() use, so the reported size matches what is drawn.
 */
#include "app/features/clipboard/clipboard_picture.h"

#include <QPainter>
#include <QPainterPath>

namespace tavlimo {

ClipboardPicture::ClipboardPicture(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The fitted size follows from the item's size, so a resize has to announce it too.
    connect(this, &QQuickItem::widthChanged, this, &ClipboardPicture::paintedSizeChanged);
    connect(this, &QQuickItem::heightChanged, this, &ClipboardPicture::paintedSizeChanged);
}

void ClipboardPicture::setImage(const QImage& image)
{
    image_ = image;
    // The implicit size is the image's own pixel size, or 0 by 0 for a null image.
    setImplicitSize(image_.width(), image_.height());
    emit imageChanged();
    emit paintedSizeChanged();
    update();
}

void ClipboardPicture::setRadius(qreal radius)
{
    if (radius_ == radius)
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

// Moves the picture sideways without resizing it, hence no paintedSizeChanged().
void ClipboardPicture::setAlignStart(bool alignStart)
{
    if (alignStart_ == alignStart)
        return;
    alignStart_ = alignStart;
    emit alignStartChanged();
    update();
}

// A 200 by 400 image in a 100 by 100 item becomes 50 by 100, at x 25 when centred or x 0 with
// alignStart_. Small images are enlarged in the same way.
QRectF ClipboardPicture::target() const
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const qreal x = alignStart_ ? 0 : (width() - fitted.width()) / 2;
    return QRectF(QPointF(x, (height() - fitted.height()) / 2), fitted);
}

QSizeF ClipboardPicture::paintedSize() const
{
    return target().size();
}

void ClipboardPicture::paint(QPainter* painter)
{
    const QRectF rect = target();
    if (rect.isEmpty())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    if (radius_ > 0) {
        QPainterPath corners;
        // The corners follow the picture's rectangle, not the item's, so they stay round where the
        // item leaves empty margins.
        corners.addRoundedRect(rect, radius_, radius_);
        painter->setClipPath(corners);
    }
    painter->drawImage(rect, image_);
}

} // namespace tavlimo
