/*
 * Paints a text as a QR code on white, with blue finder patterns and black for the other dark
 * modules. setText() encodes once and keeps the matrix, so repaints only draw it; without a matrix
 * the item stays blank.
 */
#include "app/features/connection/connection_qr_code.h"

#include <QPainter>

namespace tavlimo {

namespace {

const QColor finderBlue(0x00, 0x7a, 0xff);

} // namespace

ConnectionQrCode::ConnectionQrCode(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(codeSize, codeSize);
    setFillColor(Qt::white);
}

void ConnectionQrCode::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    matrix_ = QrMatrix::encode(text);
    emit textChanged();
    update();
}

void ConnectionQrCode::paint(QPainter* painter)
{
    if (!matrix_)
        return;
    const int area = int(qMin(width(), height())) - 2 * quietZone;
    // Modules are whole units wide so that their edges meet exactly: an area of 200 for 29 modules
    // gives 6 each, 174 in all, and the remainder widens the margins. The minimum of 1 still draws
    // something in a tiny item.
    const int module = qMax(1, area / matrix_->size());
    const int drawn = module * matrix_->size();
    const int left = int(width() - drawn) / 2;
    const int top = int(height() - drawn) / 2;
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < matrix_->size(); ++y) {
        for (int x = 0; x < matrix_->size(); ++x) {
            if (!matrix_->dark(x, y))
                continue;
            painter->fillRect(left + x * module, top + y * module, module, module,
                              matrix_->inFinderPattern(x, y) ? finderBlue : QColor(Qt::black));
        }
    }
}

} // namespace tavlimo
