/*
 * Checks how device data becomes text fit to show: a device id is hashed into a short base32 code,
 * and a reported name loses its control and invisible characters. Names are bounded twice, by 32
 * graphemes and by 63 UTF-8 bytes, and the limit reached first decides. sanitize returns no value
 * when nothing visible remains, while truncateForBroadcast takes a byte limit from its caller and
 * returns an empty string when nothing fits.
 */
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/device_identity/display_name_sanitizer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(DeviceFingerprint, ShortIdIsSevenBase32CharactersOfTheTrimmedId)
{
    // SHA-256("abc") = ba7816bf 8f..., whose first 35 bits read XJ4BNP4 in base32.
    EXPECT_EQ(DeviceFingerprint::shortId(QStringLiteral("abc")), QStringLiteral("XJ4BNP4"));
    // QChar::isSpace does not count U+FEFF as whitespace, so QString::trimmed alone would leave it
    // in the hashed text and change the code.
    EXPECT_EQ(DeviceFingerprint::shortId(QStringLiteral(" \t abc\u3000\ufeff")), QStringLiteral("XJ4BNP4"));
    EXPECT_EQ(DeviceFingerprint::shortId(QStringLiteral("   ")), QString());
    EXPECT_EQ(DeviceFingerprint::shortId(QString()), QString());
    const QString other = DeviceFingerprint::shortId(QStringLiteral("device-7f3a"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z2-7]{7}$")).match(other).hasMatch());
    EXPECT_NE(other, DeviceFingerprint::shortId(QStringLiteral("device-7f3b")));
}

TEST(DisplayNameSanitizer, CleansWhatPeersReport)
{
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    struct Case {
        QString given;
        std::optional<QString> expected;
    };
    // Direction marks vanish without leaving a gap, while runs of Unicode spaces become one ASCII
    // space. U+200D goes at the edges but stays inside the family emoji, which would fall apart
    // into four people without it. Forty letters stop at 32 graphemes; thirty 3-byte characters
    // stop at 21, since 21 * 3 = 63 bytes.
    const Case cases[] = {
        { QString(), std::nullopt },
        { QStringLiteral("\u200bAlice\u200b"), QStringLiteral("Alice") },
        { QStringLiteral("Bob \t\n Mac"), QStringLiteral("Bob Mac") },
        { QStringLiteral("\u00a0\u3000"), std::nullopt },
        { QStringLiteral("  lead and trail  "), QStringLiteral("lead and trail") },
        { QStringLiteral("a\u2000\u205f\u3000b"), QStringLiteral("a b") },
        { QStringLiteral("evil\u202egnp.exe"), QStringLiteral("evilgnp.exe") },
        { QStringLiteral("\u2066x\u2069\u061c\u200e\u200f\u200c"), QStringLiteral("x") },
        { QStringLiteral("nul\u0000 and \u0085c1"), QStringLiteral("nul and c1") },
        { QStringLiteral("Family ") + family, QStringLiteral("Family ") + family },
        { QStringLiteral("\u200dZoe\u200d"), QStringLiteral("Zoe") },
        { QStringLiteral("\u200d \u200d"), std::nullopt },
        { QString(40, QLatin1Char('a')), QString(32, QLatin1Char('a')) },
        { QString(30, QChar(0x540d)), QString(21, QChar(0x540d)) },
        { QStringLiteral("🇩🇪🇫🇷"), QStringLiteral("🇩🇪🇫🇷") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayNameSanitizer::sanitize(c.given), c.expected) << c.given.toStdString();
}

TEST(DisplayNameSanitizer, LimitsCountWholeGraphemes)
{
    // 32 clusters of "e" + combining acute keep their marks; the 33rd goes.
    const QString accented = QStringLiteral("e\u0301");
    QString many;
    for (int i = 0; i < 33; ++i)
        many += accented;
    const auto cut = DisplayNameSanitizer::sanitize(many);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->endsWith(accented));
    // A cluster takes 1 + 2 = 3 bytes, so 63 bytes hold 21 of them and the byte limit applies
    // before the grapheme limit.
    EXPECT_LE(cut->toUtf8().size(), 63);
    EXPECT_EQ(cut->toUtf8().size() % 3, 0); // never a lone base letter without its mark

    // Flags (8 bytes each): seven fit into 63 bytes, the eighth is left out whole.
    QString flags;
    for (int i = 0; i < 10; ++i)
        flags += QStringLiteral("🇯🇵");
    // left counts UTF-16 units, and a flag is two surrogate pairs, hence 4. Seven flags take 56
    // bytes; an eighth would need 64.
    EXPECT_EQ(*DisplayNameSanitizer::sanitize(flags), flags.left(7 * 4));
}

TEST(DisplayNameSanitizer, TruncationNeverSplitsAClusterOrAByteSequence)
{
    const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // 25 bytes
    struct Case {
        QString text;
        int limit;
        QString expected;
    };
    // The letter plus the family needs 1 + 25 = 26 bytes, so a limit of 25 drops the whole emoji.
    // Two families need 50, so 49 keeps one.
    const Case cases[] = {
        { QStringLiteral("abc"), 0, QString() }, { QStringLiteral("abc"), -5, QString() }, { QString(), 10, QString() },
        { QStringLiteral("abc"), 3, QStringLiteral("abc") }, { QStringLiteral("abc"), 2, QStringLiteral("ab") },
        { QStringLiteral("a") + family, 25, QStringLiteral("a") },
        { QStringLiteral("a") + family, 26, QStringLiteral("a") + family }, { family + family, 49, family },
        { QStringLiteral("名字"), 5, QStringLiteral("名") },
        { QStringLiteral("é"), 1, QString() }, // two bytes of one character
    };
    for (const auto& c : cases) {
        const QString cut = DisplayNameSanitizer::truncateForBroadcast(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << c.text.toStdString() << " / " << c.limit;
        // A lone surrogate does not survive the trip through UTF-8, so equality shows that no pair
        // was cut in half.
        EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
    }
}
