#include "app/features/connection/qr_matrix.h"

#include <qrencode.h>

#include <memory>

namespace tavlimo {

std::optional<QrMatrix> QrMatrix::encode(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    // Version 0 asks for the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    const int size = code->width;
    std::vector<bool> modules(size_t(size) * size_t(size));
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i] = code->data[i] & 1;
    return QrMatrix(size, std::move(modules));
}

bool QrMatrix::inFinderPattern(int x, int y) const
{
    const int far = size_ - 7;
    return (x < 7 && y < 7) || (x >= far && y < 7) || (x < 7 && y >= far);
}

} // namespace tavlimo
