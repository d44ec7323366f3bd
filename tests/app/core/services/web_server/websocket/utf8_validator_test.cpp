#include "app/core/services/web_server/websocket/utf8_validator.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

using namespace tavlimo;

namespace {

// The validator's verdict when the bytes arrive in two pieces split at `cut`.
bool validSplitAt(const QByteArray& bytes, qsizetype cut)
{
    Utf8Validator validator;
    return validator.feed(bytes.constData(), cut) && validator.feed(bytes.constData() + cut, bytes.size() - cut)
        && validator.isComplete();
}

} // namespace

// Well-formed text passes and every kind of ill-formed sequence is caught, wherever the bytes
// are split; long ASCII runs around them go through the word-at-a-time path.
TEST(Utf8Validator, JudgesEachSequenceAlikeWhereverTheBytesAreSplit)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        { "", true },
        { "plain ASCII, long enough for whole words", true },
        { QStringLiteral("grüße ✓ 你好 🙂 \U0010FFFF").toUtf8(), true },
        { "\xEF\xBF\xBF", true }, // U+FFFF is a noncharacter but valid
        { "\xC0\x80", false }, // overlong NUL
        { "\xC1\xBF", false },
        { "\xE0\x9F\xBF", false }, // overlong three-byte
        { "\xF0\x8F\xBF\xBF", false }, // overlong four-byte
        { "\xED\xA0\x80", false }, // surrogate
        { "\xF4\x90\x80\x80", false }, // above U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\x80", false }, // lone continuation
        { "\xE2\x82", false }, // unfinished at the end
        { "\xE2\x28\xA1", false },
        { "\xFF", false },
    };
    const QByteArray padding(24, 'x');
    for (const Case& c : cases) {
        const QByteArray bytes = padding + c.bytes + (c.valid ? padding : QByteArray());
        EXPECT_EQ(Utf8Validator::isValid(bytes.constData(), bytes.size()), c.valid) << bytes.toHex().toStdString();
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
            EXPECT_EQ(validSplitAt(bytes, cut), c.valid) << bytes.toHex().toStdString() << " cut " << cut;
    }
}

// Against Qt's own decoder over every two-byte and many three- and four-byte sequences.
TEST(Utf8Validator, AgreesWithQtsDecoderOnLeadAndContinuationBytes)
{
    for (int a = 0x80; a < 0x100; ++a) {
        for (int b = 0; b < 0x100; ++b) {
            for (const int c : { 0x80, 0xBF, 0x41 }) {
                for (const int d : { 0x80, 0xBF }) {
                    QByteArray bytes;
                    bytes.append(char(a)).append(char(b)).append(char(c)).append(char(d));
                    const QString decoded = QString::fromUtf8(bytes);
                    const bool qtValid = !decoded.contains(QChar::ReplacementCharacter);
                    ASSERT_EQ(Utf8Validator::isValid(bytes.constData(), bytes.size()), qtValid)
                        << bytes.toHex().toStdString();
                }
            }
        }
    }
}
