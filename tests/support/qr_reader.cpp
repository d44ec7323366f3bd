/*
 * Reads a QR code by saving the image and running zbarimg on the file, with a failed save or a
 * timeout recorded as a test failure.
 */
#include "tests/support/qr_reader.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace tavlimo::test {

QString readQrCode(const QImage& image, const QString& path)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        ADD_FAILURE() << "zbarimg is missing (scripts/install-deps installs zbar-tools)";
        return {};
    }
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    QProcess zbar;
    // --raw leaves out the symbol type prefix, so the trimmed output is the bare text.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    EXPECT_TRUE(zbar.waitForFinished(30000));
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace tavlimo::test
