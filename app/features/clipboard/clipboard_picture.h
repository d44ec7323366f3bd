#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// A decoded clipboard picture, fitted inside the item with its proportions kept. It paints
// from the image it is given and keeps no copy of its own once that image is taken away.
class ClipboardPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    Q_PROPERTY(bool alignStart READ alignStart WRITE setAlignStart NOTIFY alignStartChanged FINAL)
    Q_PROPERTY(QSizeF paintedSize READ paintedSize NOTIFY paintedSizeChanged FINAL)
public:
    explicit ClipboardPicture(QQuickItem* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool alignStart() const { return alignStart_; }
    void setAlignStart(bool alignStart);
    // The size the picture takes inside the item.
    QSizeF paintedSize() const;

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void radiusChanged();
    void alignStartChanged();
    void paintedSizeChanged();

private:
    QRectF target() const;

    QImage image_;
    qreal radius_ = 0;
    bool alignStart_ = false;
};

} // namespace tavlimo
