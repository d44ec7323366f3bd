// Which text and images the clipboard engine accepts, as one table of contents and their refusals.
#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_errors.h"

#include "tests/support/png_fixtures.h"
#include "tests/support/raised_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavlimo::clipboard {
namespace {

using test::pngChunk;
using test::pngHeaderOnly;
using test::withChunkAfterHeader;

// The refusal, as "<none>" when accepted, the state error's code, or "format: " + the message.
QString verdict(const QString& type, const QByteArray& bytes)
{
    // Only these two error types become a verdict. Any other exception escapes and fails the test
    // instead of passing for a refusal.
    try {
        validateClipboardContent(type, bytes);
        return QStringLiteral("<none>");
    } catch (const StateError& error) {
        return error.message();
    } catch (const ProtocolError& error) {
        return QStringLiteral("format: ") + error.message();
    }
}

TEST(ClipboardContentRules, TextAndImages)
{
    // This is a 33-byte start (8 of signature, 25 of header chunk) followed by a 12-byte IEND. It
    // holds no pixels, so an accepted image has only had its structure and size checked.
    const QByteArray small = pngHeaderOnly(1, 1);
    QByteArray trailing = small + "x";
    QByteArray longIend = small;
    // An IEND chunk without data is 12 bytes: length, type and CRC. It is taken off and replaced
    // by one that carries a single data byte.
    longIend.chop(12);
    longIend += pngChunk("IEND", "z");
    QByteArray runsPastEnd = small;
    // The byte is the highest of a big-endian length, which becomes 0x7f000000, about 2.1 billion.
    // The check has to compare it with the bytes left before stepping forward.
    runsPastEnd[33] = '\x7f'; // the IEND chunk's length claims far more bytes than follow
    QByteArray nonAsciiType = withChunkAfterHeader(small, pngChunk("t\xc3xt", "abc"));
    QByteArray badHeaderLength = small;
    // Offsets 8 to 11 hold the length of the first chunk; the last of these bytes turns 13 into
    // 12.
    badHeaderLength[11] = 12;

    // Most limits are tested from both sides. Text may have 262,144 bytes. 8192 × 1953 is
    // 15,998,976 pixels and passes, while 8192 × 1954 is 16,007,168 and does not; 8193 × 1 has few
    // pixels but is too wide. 32 bytes are one short of signature and header. The bytes ED A0 80
    // encode U+D800, a surrogate, which UTF-8 does not allow.
    const struct {
        const char* name;
        QString type;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"text at the limit", QStringLiteral("text"), QByteArray(262'144, 'a'), QStringLiteral("<none>")},
        {"text one byte over", QStringLiteral("text"), QByteArray(262'145, 'a'), QStringLiteral("clipboard_text_limit")},
        {"invalid UTF-8", QStringLiteral("text"), QByteArray("ok \xc3\x28"), QStringLiteral("format: invalid UTF-8")},
        {"encoded surrogate", QStringLiteral("text"), QByteArray("\xed\xa0\x80"), QStringLiteral("format: invalid UTF-8")},
        {"empty text", QStringLiteral("text"), QByteArray(), QStringLiteral("<none>")},
        {"small PNG", QStringLiteral("image"), small, QStringLiteral("<none>")},
        {"32 bytes", QStringLiteral("image"), small.left(32), QStringLiteral("clipboard_image_invalid")},
        {"no signature", QStringLiteral("image"), QByteArray(64, 'p'), QStringLiteral("clipboard_image_invalid")},
        {"first chunk not a 13-byte header", QStringLiteral("image"), badHeaderLength, QStringLiteral("clipboard_image_invalid")},
        {"8192 x 1953", QStringLiteral("image"), pngHeaderOnly(8192, 1953), QStringLiteral("<none>")},
        {"8192 x 1954", QStringLiteral("image"), pngHeaderOnly(8192, 1954), QStringLiteral("clipboard_image_limit")},
        {"width 0", QStringLiteral("image"), pngHeaderOnly(0, 10), QStringLiteral("clipboard_image_limit")},
        {"8193 wide", QStringLiteral("image"), pngHeaderOnly(8193, 1), QStringLiteral("clipboard_image_limit")},
        {"animated", QStringLiteral("image"), withChunkAfterHeader(small, pngChunk("acTL", QByteArray(8, '\0'))),
         QStringLiteral("clipboard_image_animated")},
        {"bytes after IEND", QStringLiteral("image"), trailing, QStringLiteral("clipboard_image_invalid")},
        {"IEND with data", QStringLiteral("image"), longIend, QStringLiteral("clipboard_image_invalid")},
        {"chunk past the end", QStringLiteral("image"), runsPastEnd, QStringLiteral("clipboard_image_invalid")},
        {"non-ASCII chunk type", QStringLiteral("image"), nonAsciiType, QStringLiteral("format: invalid ASCII")},
        {"image/png as type", QStringLiteral("image/png"), small, QStringLiteral("clipboard_image_invalid")},
        {"file", QStringLiteral("file"), QByteArray("a"), QStringLiteral("clipboard_image_invalid")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.type, c.bytes), c.expected) << c.name;
}

TEST(ClipboardContentRules, ImageSizeBounds)
{
    QByteArray largest = pngHeaderOnly(1, 1);
    largest.chop(12);
    // A filler chunk that brings the file to exactly the largest accepted size.
    const qsizetype filler = 20'970'496 - largest.size() - 12 - 12;
    // After the cut 33 bytes remain, and the two chunk frames take 12 each, which leaves
    // 20,970,496 - 33 - 24 = 20,970,439 bytes of filler.
    largest += pngChunk("tEXt", QByteArray(filler, 'f')) + pngChunk("IEND", {});
    ASSERT_EQ(largest.size(), 20'970'496);
    EXPECT_EQ(verdict(QStringLiteral("image"), largest), QStringLiteral("<none>"));
    QByteArray tooLarge = largest;
    // The byte goes in behind the filler chunk's length and type, so signature and header stay as
    // they were while the file grows to 20,970,497 bytes.
    tooLarge.insert(33 + 8, 'f');
    EXPECT_EQ(verdict(QStringLiteral("image"), tooLarge), QStringLiteral("clipboard_image_invalid"));
    EXPECT_TRUE(isClipboardPng(largest));
    // Seven bytes are fewer than the 8-byte signature, so the answer must be no without reading
    // past the end.
    EXPECT_FALSE(isClipboardPng(largest.left(7)));
}

} // namespace
} // namespace tavlimo::clipboard
