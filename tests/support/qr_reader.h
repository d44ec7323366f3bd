#pragma once

#include <QImage>
#include <QString>

namespace tavlimo::test {

// What zbarimg reads from the image (saved as `path` for the reader and for a look later):
// the text of the QR code in it, or empty when it finds none. A missing zbarimg fails the test.
QString readQrCode(const QImage& image, const QString& path);

} // namespace tavlimo::test
