/*
 * Feeds tables of inputs to the sanitizer's static calls and compares the results: which transfer
 * ids are accepted, what a file name is turned into, and whether a path lies inside a root. The
 * name and id checks work on text alone. The containment check is tried first on plain paths, then
 * in a temporary folder with real symbolic links, where the answer depends on what is on disk.
 * Table loops use EXPECT and print the input, so one wrong row does not hide the rows after it.
 */
#include "app/core/services/file_service/transfer_path_sanitizer.h"

#include "app/core/utils/unicode_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;
using S = TransferPathSanitizer;

TEST(TransferPathSanitizer, TransferIdsMustBeShortPlainAscii)
{
    struct Case {
        QString id;
        bool valid;
    };
    // Both ends of the length rule are covered: 128 characters pass, while 129 and an empty id do
    // not. The trailing newline has its own row because a pattern ending in "$" can match just
    // before one. The last row gives its length, 4, since a conversion that looks for the
    // terminator would stop at the embedded NUL and test only "ab".
    const Case cases[] = {
        { QStringLiteral("0123456789abcdef0123456789abcdef"), true },
        { QStringLiteral("abc-DEF_123"), true },
        { QString(128, QLatin1Char('a')), true },
        { QString(), false },
        { QString(129, QLatin1Char('a')), false },
        { QStringLiteral("abc.def"), false },
        { QStringLiteral(".."), false },
        { QStringLiteral("a/b"), false },
        { QStringLiteral("a\\b"), false },
        { QStringLiteral("a b"), false },
        { QStringLiteral("abc\n"), false },
        { QStringLiteral("café"), false },
        { QStringLiteral("ａbc"), false }, // full-width letter
        { QString::fromUtf16(u"ab\0c", 4), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S::isValidTransferId(c.id), c.valid) << c.id.toStdString();
}

TEST(TransferPathSanitizer, HostileNamesBecomeSafeBaseNames)
{
    struct Case {
        QString given;
        QString expected;
    };
    const Case cases[] = {
        { QString(), QStringLiteral("unnamed_file") },
        { QStringLiteral(".."), QStringLiteral("unnamed_file") },
        { QStringLiteral("."), QStringLiteral("unnamed_file") },
        { QStringLiteral(" . .. "), QStringLiteral("unnamed_file") },
        { QStringLiteral("folder/"), QStringLiteral("unnamed_file") },
        { QStringLiteral("../../etc/passwd"), QStringLiteral("passwd") },
        { QStringLiteral("/etc/shadow"), QStringLiteral("shadow") },
        { QStringLiteral("..\\..\\boot.ini"), QStringLiteral("boot.ini") },
        { QStringLiteral("C:\\Users\\me\\report.pdf"), QStringLiteral("report.pdf") },
        { QStringLiteral("a/..\\.."), QStringLiteral("unnamed_file") },
        { QString::fromUtf16(u"evil\0.txt", 9), QStringLiteral("evil.txt") },
        { QStringLiteral("tab\there\r\n.txt"), QStringLiteral("tabhere.txt") },
        { QStringLiteral("del\x7f.txt"), QStringLiteral("del.txt") },
        { QStringLiteral("c1\u0085.txt"), QStringLiteral("c1\u0085.txt") }, // C1 controls stay
        { QStringLiteral("a:b*c?.txt"), QStringLiteral("a_b_c_.txt") },
        { QStringLiteral("<x>|\"y\".md"), QStringLiteral("_x___y_.md") },
        { QStringLiteral("CON"), QStringLiteral("_CON") },
        { QStringLiteral("con.txt"), QStringLiteral("_con.txt") },
        { QStringLiteral("LPT9.tar.gz"), QStringLiteral("_LPT9.tar.gz") },
        { QStringLiteral("nul"), QStringLiteral("_nul") },
        { QStringLiteral("CONSOLE.txt"), QStringLiteral("CONSOLE.txt") },
        { QStringLiteral("COM0"), QStringLiteral("COM0") },
        { QStringLiteral("notes..."), QStringLiteral("notes") },
        { QStringLiteral("notes. . "), QStringLiteral("notes") },
        { QStringLiteral("notes.\u00a0"), QStringLiteral("notes.") },
        { QStringLiteral("\u3000 spaced \ufeff"), QStringLiteral("spaced") },
        { QStringLiteral("..hidden"), QStringLiteral("..hidden") },
        { QStringLiteral("照片 2024.jpg"), QStringLiteral("照片 2024.jpg") },
    };
    for (const auto& c : cases) {
        const QString cleaned = S::sanitizeFileName(c.given);
        EXPECT_EQ(cleaned, c.expected) << c.given.toStdString();
        // Checked apart from the expected value, so a mistaken table row could not let a separator
        // through.
        EXPECT_FALSE(cleaned.contains(QLatin1Char('/')));
        EXPECT_FALSE(cleaned.contains(QLatin1Char('\\')));
    }
}

// Controls that reorder text on screen would let "\u202egnp.exe" show as "exe.png".
TEST(TransferPathSanitizer, BidirectionalControlsAreRemoved)
{
    struct Case {
        QString given;
        QString expected;
    };
    // A name made only of these controls ends as "unnamed_file", so the test for an empty name has
    // to come after their removal.
    const Case cases[] = {
        { QStringLiteral("\u202egnp.exe"), QStringLiteral("gnp.exe") },
        { QStringLiteral("photo\u202Ageg.js"), QStringLiteral("photogeg.js") },
        { QStringLiteral("a\u202Bb\u202Cc\u202Dd.txt"), QStringLiteral("abcd.txt") },
        { QStringLiteral("\u2066x\u2067y\u2068z\u2069.pdf"), QStringLiteral("xyz.pdf") },
        { QStringLiteral("\u200Eleft\u200Fright.doc"), QStringLiteral("leftright.doc") },
        { QStringLiteral("\u202e\u2066\u200f"), QStringLiteral("unnamed_file") },
        // Only the trailing run of the cleaned name counts: the control no longer hides the dots.
        { QStringLiteral("notes.\u202e."), QStringLiteral("notes") },
        // Neighbours that do not reorder text stay.
        { QStringLiteral("zero\u200Bwidth\u200Djoin.txt"), QStringLiteral("zero\u200Bwidth\u200Djoin.txt") },
        { QStringLiteral("\u05e9\u05dc\u05d5\u05dd.txt"), QStringLiteral("\u05e9\u05dc\u05d5\u05dd.txt") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S::sanitizeFileName(c.given), c.expected) << c.given.toStdString();
}

TEST(TransferPathSanitizer, LongNamesAreCutTo239BytesKeepingShortExtensions)
{
    // 296 letters plus ".pdf" make 300 bytes; the cut must come out of the stem, leaving 235
    // letters and the 4-byte extension.
    const QString stem300 = QString(296, QLatin1Char('a'));
    const QString pdf = S::sanitizeFileName(stem300 + QStringLiteral(".pdf"));
    EXPECT_EQ(pdf.toUtf8().size(), 239);
    EXPECT_TRUE(pdf.endsWith(QStringLiteral("a.pdf")));

    // With its dot this ending is 17 characters, too long to be kept as an extension. The name is
    // then cut flat at 239, which falls inside the 296 letters, so nothing of the ending is left.
    const QString longExtension = QStringLiteral(".") + QString(16, QLatin1Char('e'));
    const QString cut = S::sanitizeFileName(stem300 + longExtension);
    EXPECT_EQ(cut, stem300.left(239));

    // The limit itself passes unchanged; one byte more loses exactly one character.
    EXPECT_EQ(S::sanitizeFileName(QString(239, QLatin1Char('b'))), QString(239, QLatin1Char('b')));
    EXPECT_EQ(S::sanitizeFileName(QString(240, QLatin1Char('b'))).size(), 239);

    // Three-byte characters are never split, and the extension keeps its place.
    const QString cjk = S::sanitizeFileName(QString(100, QChar(0x6587)) + QStringLiteral(".txt"));
    // ".txt" leaves 235 bytes for the stem. 78 characters take 234 and a 79th would need 237, so
    // the result is 238 bytes, one under the limit.
    EXPECT_EQ(cjk, QString(78, QChar(0x6587)) + QStringLiteral(".txt")); // 234 + 4 bytes
    EXPECT_TRUE(cjk.endsWith(QStringLiteral(".txt")));

    // A character outside the BMP that does not fit is removed in two steps; the half that
    // stays is written as U+FFFD, which is how it would reach the disk anyway.
    QString emoji = QString(236, QLatin1Char('x')) + QStringLiteral("😀😀");
    // The input is 236 + 4 + 4 = 244 bytes. Dropping the second emoji gives 240, still one too
    // many; dropping the low surrogate of the first leaves a lone half that counts as 3 bytes, and
    // 236 + 3 = 239.
    const QString emojiCut = S::sanitizeFileName(emoji);
    EXPECT_EQ(emojiCut, QString(236, QLatin1Char('x')) + QChar(QChar::ReplacementCharacter));
    EXPECT_EQ(emojiCut.toUtf8().size(), 239);
    // The project's own length count must agree with Qt's conversion even where a surrogate was
    // replaced, or the limit would be measured differently from what is written.
    EXPECT_EQ(unicode_text::utf8Length(emojiCut), 239);

    // A dot at the start does not make an extension.
    const QString dotted = S::sanitizeFileName(QStringLiteral(".") + QString(300, QLatin1Char('z')));
    EXPECT_EQ(dotted.toUtf8().size(), 239);
    EXPECT_TRUE(dotted.startsWith(QLatin1Char('.')));
}

TEST(TransferPathSanitizer, IsWithinComparesNormalisedPaths)
{
    struct Case {
        const char* root;
        const char* candidate;
        bool within;
    };
    // "/a/bc" shares the text "/a/b" but not the folder, so a bare prefix comparison would wrongly
    // accept it. The root "/" already ends in a separator, and adding another before comparing
    // would refuse "/anything". Case counts, and the root is within itself.
    const Case cases[] = {
        { "/a/b", "/a/b", true },
        { "/a/b", "/a/b/c/../d", true },
        { "/a/b/", "/a/b/c", true },
        { "/a/b", "/a//b/./c", true },
        { "/a/b", "/a/bc", false },
        { "/a/b", "/a/b/../c", false },
        { "/a/b", "/a/b/../../etc/passwd", false },
        { "/a/b", "/A/B/c", false },
        { "/a/b", "/a", false },
        { "/", "/anything", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S::isWithin(QString::fromUtf8(c.root), QString::fromUtf8(c.candidate)), c.within)
            << c.root << " " << c.candidate;

    // Relative paths are taken against the current folder.
    EXPECT_TRUE(S::isWithin(QStringLiteral("x"), QDir::current().absoluteFilePath(QStringLiteral("x/y"))));
    // Normalises to "y", a sibling of "x", although the text begins with "x/".
    EXPECT_FALSE(S::isWithin(QStringLiteral("x"), QStringLiteral("x/../y")));
}

TEST(TransferPathSanitizer, LinksInsideTheRootCannotLeadOutOfIt)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.filePath(QStringLiteral("send/t1"));
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/deeper")));
    // The target has to exist for the link to it to resolve; its content plays no part.
    QFile secret(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/escape")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/file-link")));
    // Leads one level below `outside`, so ".." taken after following the link arrives in
    // `outside`, where a secret.txt exists, and not back in the root.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/deeper"), root + QStringLiteral("/deep")));

    EXPECT_TRUE(S::isWithin(root, root + QStringLiteral("/sub/new-file")));
    // A destination is judged before it is created, so missing trailing parts must not count as
    // being outside.
    EXPECT_TRUE(S::isWithin(root, root + QStringLiteral("/not-yet/there")));
    EXPECT_FALSE(S::isWithin(root, root + QStringLiteral("/escape/secret.txt")));
    EXPECT_FALSE(S::isWithin(root, root + QStringLiteral("/file-link")));
    // The last part does not exist, so the whole path cannot be resolved at once; the link in its
    // existing part still has to be followed.
    EXPECT_FALSE(S::isWithin(root, root + QStringLiteral("/escape/not-yet")));
    // Textually this is <root>/secret.txt; the kernel follows the link first and lands outside.
    EXPECT_FALSE(S::isWithin(root, root + QStringLiteral("/deep/../secret.txt")));

    // A root reached through a link is judged by where it really is.
    const QString linkedRoot = scratch.filePath(QStringLiteral("linked-root"));
    ASSERT_TRUE(QFile::link(root, linkedRoot));
    EXPECT_TRUE(S::isWithin(linkedRoot, linkedRoot + QStringLiteral("/sub/x")));
    EXPECT_FALSE(S::isWithin(linkedRoot, linkedRoot + QStringLiteral("/escape/secret.txt")));
}
