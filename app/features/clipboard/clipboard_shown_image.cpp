#include "app/features/clipboard/clipboard_shown_image.h"

#include "app/core/utils/secret_bytes.h"

#include <QBuffer>
#include <QImageReader>

namespace tavlimo {

void ClipboardShownImage::hold(QByteArray bytes, std::optional<int> width)
{
    release();
    bytes_ = std::move(bytes);
    // The reader works on the held buffer itself, so no second copy of the plaintext is left behind.
    QBuffer buffer(&bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (width && size.isValid() && size.width() > 0)
        reader.setScaledSize(QSize(*width, qMax(1, int(qint64(size.height()) * *width / size.width()))));
    picture_ = reader.read();
}

void ClipboardShownImage::release()
{
    picture_ = QImage();
    wipeBytes(bytes_);
}

} // namespace tavlimo
