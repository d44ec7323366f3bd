#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(Base64, RoundTripsBothAlphabets)
{
    const QByteArray bytes("\xfb\xff\xfe\x00\x01", 5);
    EXPECT_EQ(base64::encode(bytes), QStringLiteral("+//+AAE="));
    EXPECT_EQ(base64::encode(bytes, base64::Alphabet::UrlSafe), QStringLiteral("-__-AAE="));
    EXPECT_EQ(base64::encode(bytes, base64::Alphabet::UrlSafe, false), QStringLiteral("-__-AAE"));
    EXPECT_EQ(*base64::decode(QStringLiteral("+//+AAE=")), bytes);
    EXPECT_EQ(*base64::decode(QStringLiteral("-__-AAE="), base64::Alphabet::UrlSafe), bytes);
    EXPECT_EQ(*base64::decode(QStringLiteral("-__-AAE"), base64::Alphabet::UrlSafe, -1, false), bytes);
    EXPECT_EQ(*base64::decode(QString()), QByteArray());
}

TEST(Base64, RefusesBadInputAndWrongLengths)
{
    struct Case { const char* text; base64::Alphabet alphabet; qsizetype length; };
    const Case cases[] = {
        {"-__-AAE=", base64::Alphabet::Standard, -1},  // URL-safe characters in standard text
        {"+//+AAE=", base64::Alphabet::UrlSafe, -1},   // and the other way round
        {"+//+AAE", base64::Alphabet::Standard, -1},   // missing padding
        {"+//+ AAE=", base64::Alphabet::Standard, -1}, // blank inside
        {"+//+AAF=", base64::Alphabet::Standard, -1},  // non-zero trailing bits
        {"+//+AAE=", base64::Alphabet::Standard, 4},   // decodes to 5 bytes
        {"=AAA", base64::Alphabet::Standard, -1},
        {"ÿÿÿÿ", base64::Alphabet::Standard, -1},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(base64::decode(QString::fromUtf8(c.text), c.alphabet, c.length)) << c.text;
}

TEST(Uuid, VersionFourShapeAndUniqueness)
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = uuid::v4();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, uuid::v4());
    const QString compact = uuid::v4Compact();
    EXPECT_EQ(compact.size(), 32);
    EXPECT_FALSE(compact.contains(QLatin1Char('-')));
    EXPECT_EQ(compact, compact.toLower());
}
