#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"

#include <QRandomGenerator>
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
        {"AA=A", base64::Alphabet::Standard, -1},      // padding inside
        {"A===", base64::Alphabet::Standard, -1},      // three padding characters
        {"AAAA====", base64::Alphabet::Standard, -1},  // a quartet of nothing but padding
        {"AAAAA===", base64::Alphabet::Standard, -1},  // one character left over
        {"AB==", base64::Alphabet::Standard, -1},      // non-zero trailing bits before "=="
        {"AA\u0100A", base64::Alphabet::Standard, -1}, // a character beyond Latin-1
    };
    // Text and bytes are refused alike (a chunk's Base64 is decoded from the frame's bytes).
    for (const auto& c : cases) {
        EXPECT_FALSE(base64::decode(QString::fromUtf8(c.text), c.alphabet, c.length)) << c.text;
        EXPECT_FALSE(base64::decode(QByteArrayView(c.text), c.alphabet, c.length)) << c.text;
    }
    EXPECT_FALSE(base64::decode(QStringLiteral("AAAAA"), base64::Alphabet::Standard, -1, false));
    EXPECT_FALSE(base64::decode(QByteArrayView("AAAAA"), base64::Alphabet::Standard, -1, false));
    EXPECT_FALSE(base64::decode(QByteArrayView("AA\xe9" "A")));
    EXPECT_FALSE(base64::decode(QByteArrayView("AA\0A", 4)));
}

TEST(Base64, DecodesWhatItEncodesAtEveryLength)
{
    for (int length = 0; length < 70; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            bytes[i] = char(i * 37 + length);
        for (const auto alphabet : {base64::Alphabet::Standard, base64::Alphabet::UrlSafe}) {
            EXPECT_EQ(base64::decode(base64::encode(bytes, alphabet), alphabet, length), bytes) << length;
            EXPECT_EQ(base64::decode(base64::encode(bytes, alphabet, false), alphabet, length, false), bytes) << length;
            EXPECT_EQ(base64::decode(QByteArrayView(base64::encode(bytes, alphabet).toLatin1()), alphabet, length), bytes)
                << length;
        }
    }
}

// Appending to a text that already holds something (the head of a chunk message) gives that text
// followed by what encode gives, at every length and remainder.
TEST(Base64, AppendsWhatEncodeGives)
{
    for (int length = 0; length < 70; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            bytes[i] = char(i * 37 + length);
        QByteArray text("{\"ciphertext\":\"");
        base64::appendEncoded(text, bytes);
        EXPECT_EQ(text, "{\"ciphertext\":\"" + base64::encode(bytes).toLatin1()) << length;
        EXPECT_EQ(base64::encodedLength(length), base64::encode(bytes).size()) << length;
    }
    QByteArray large(3 * 1024 * 1024 + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    QByteArray text;
    base64::appendEncoded(text, large);
    EXPECT_EQ(text, large.toBase64());
}

// Chunks go through the wide codec where the processor has one: it must agree with Qt's at every
// length, whatever group boundary the text ends on, and refuse a byte outside the alphabet
// wherever it stands, inside a group of 32 or in the rest.
TEST(Base64, TheWideCodecAgreesAtEveryLengthAndRefusesAnyStrayByteWhereverItStands)
{
    QRandomGenerator random(20261227);
    for (int length = 0; length < 400; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        QByteArray text;
        base64::appendEncoded(text, bytes);
        ASSERT_EQ(text, bytes.toBase64()) << length;
        ASSERT_EQ(base64::decode(QByteArrayView(text)), bytes) << length;
    }
    QByteArray bytes(1000, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    const QByteArray text = bytes.toBase64();
    const char strays[] = {'\0', '\n', ' ', '=', '-', '_', '\\', '"', '@', '[', '`', '{', ':', '*', ',', '.', '\x7f',
                           '\x80', '\xc3', '\xff'};
    for (qsizetype at = 0; at < text.size() - 2; ++at) {
        for (const char stray : strays) {
            QByteArray mangled = text;
            mangled[at] = stray;
            ASSERT_FALSE(base64::decode(QByteArrayView(mangled))) << "byte " << int(stray) << " at " << at;
        }
    }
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
