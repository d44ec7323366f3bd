// The QR code of the connection address: the smallest version at level L in byte mode, the
// three finder patterns, and the texts that cannot be encoded.
#include "app/features/connection/connection_qr_code.h"
#include "app/features/connection/qr_matrix.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

TEST(QrMatrixTest, TakesTheSmallestVersionThatHoldsTheAddress)
{
    // 24 bytes: more than version 1 holds at level L (17), within version 2 (32).
    const auto matrix = QrMatrix::encode(QStringLiteral("http://192.168.1.23:5151"));
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->size(), 25);
    const auto shortest = QrMatrix::encode(QStringLiteral("http://10.0.0.5:1"));
    ASSERT_TRUE(shortest);
    EXPECT_EQ(shortest->size(), 21);
}

TEST(QrMatrixTest, TheFinderPatternsAreTheThreeCornerSquares)
{
    const auto matrix = QrMatrix::encode(QStringLiteral("http://192.168.1.23:5151"));
    ASSERT_TRUE(matrix);
    const int last = matrix->size() - 1;
    for (auto [x, y] : {std::pair{0, 0}, {6, 6}, {last, 0}, {last - 6, 6}, {0, last}, {6, last - 6}})
        EXPECT_TRUE(matrix->inFinderPattern(x, y)) << x << "," << y;
    for (auto [x, y] : {std::pair{7, 7}, {last, last}, {last - 7, 7}, {12, 0}})
        EXPECT_FALSE(matrix->inFinderPattern(x, y)) << x << "," << y;
    EXPECT_TRUE(matrix->dark(0, 0));
    EXPECT_FALSE(matrix->dark(1, 1));
}

TEST(QrMatrixTest, AnEmptyOrOverlongTextHasNoCodeAndTheItemShowsItsWarning)
{
    EXPECT_FALSE(QrMatrix::encode(QString()));
    EXPECT_FALSE(QrMatrix::encode(QString(3000, QLatin1Char('x'))));
    ConnectionQrCode code;
    code.setText(QString(3000, QLatin1Char('x')));
    EXPECT_FALSE(code.valid());
    code.setText(QStringLiteral("Getting address..."));
    EXPECT_TRUE(code.valid());
}

} // namespace
} // namespace tavlimo
