#pragma once

#include "app/features/connection/qr_matrix.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlimo {

// The QR code of the connection address: black square modules with the finder patterns in
// the system blue, on white with a quiet zone of its own. Modules are whole pixels, so a
// scanner (and a screenshot) reads clean edges.
class ConnectionQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged FINAL)
public:
    static constexpr int codeSize = 210;
    static constexpr int quietZone = 10;

    explicit ConnectionQrCode(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // False when the text cannot be encoded; the view shows a warning in the code's place.
    bool valid() const { return matrix_.has_value(); }

    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString text_;
    std::optional<QrMatrix> matrix_;
};

} // namespace tavlimo
