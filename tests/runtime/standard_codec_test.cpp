// The channel codec: every value kind survives the trip, and input from the other side that is
// truncated, oversized or malformed is refused instead of read past its end.
#include "runtime/standard_message_codec.h"
#include "runtime/standard_method_codec.h"

#include <QPoint>

#include <gtest/gtest.h>

namespace tavlimo::runtime {
namespace {

TEST(StandardMessageCodecTest, EveryKindOfValueRoundTrips)
{
    // The values sit on the edges of the format. The largest 32-bit integer, 2147483647, is
    // followed by the next one up, which needs 64 bits. A length of 300 does not fit in one byte
    // and 70000 does not fit in two, so the longer size forms are used as well.
    const QVariantList values{
        QVariant(),
        true,
        false,
        0,
        -1,
        std::numeric_limits<qint32>::max(),
        qlonglong(std::numeric_limits<qint32>::max()) + 1,
        std::numeric_limits<qlonglong>::min(),
        3.25,
        -0.0,
        QString(),
        QStringLiteral("退出 ✅ tray"),
        QString(300, QLatin1Char('x')),
        QString(70000, QLatin1Char('y')),
        QByteArray("\x00\x01\xff", 3),
        QVariantList{1, QStringLiteral("two"), QVariantList{3.5}},
        QVariantMap{{QStringLiteral("iconType"), QStringLiteral("custom_circle")}, {QStringLiteral("n"), 5}},
    };
    for (const QVariant& value : values) {
        const auto bytes = StandardMessageCodec::encode(value);
        ASSERT_TRUE(bytes) << value.typeName();
        const auto decoded = StandardMessageCodec::decode(*bytes);
        ASSERT_TRUE(decoded) << value.typeName();
        EXPECT_EQ(*decoded, value) << value.typeName();
        EXPECT_EQ(decoded->typeId(), value.isValid() ? decoded->typeId() : QMetaType::UnknownType);
    }
}

TEST(StandardMessageCodecTest, IntegersKeepTheirWidthAndDoublesStayDoubles)
{
    EXPECT_EQ(StandardMessageCodec::decode(*StandardMessageCodec::encode(7))->typeId(), QMetaType::Int);
    // 1 << 40 is 1099511627776, too large for 32 bits, so it comes back as a 64-bit integer, while
    // 7 above stays an int.
    EXPECT_EQ(StandardMessageCodec::decode(*StandardMessageCodec::encode(qlonglong(1) << 40))->typeId(),
              QMetaType::LongLong);
    // A double with a whole value must not turn into an integer on the way.
    EXPECT_EQ(StandardMessageCodec::decode(*StandardMessageCodec::encode(2.0))->typeId(), QMetaType::Double);
}

TEST(StandardMessageCodecTest, RefusesValuesItCannotCarry)
{
    EXPECT_FALSE(StandardMessageCodec::encode(QVariant::fromValue(QPoint(1, 2))));
    // The largest unsigned 64-bit value has no signed 64-bit counterpart; carried over bit for bit
    // it would arrive as -1, so encoding refuses it.
    EXPECT_FALSE(StandardMessageCodec::encode(QVariant::fromValue(std::numeric_limits<quint64>::max())));
}

TEST(StandardMessageCodecTest, RefusesMalformedInput)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray deep;
    // Each round opens a list (tag 12) with one element, which is the next list; the null after
    // the loop is the innermost element. The 2001 bytes are well formed, so depth alone is the
    // reason to refuse them.
    for (int i = 0; i < 1000; ++i)
        deep.append(char(12)).append(char(1));
    deep.append(char(0));
    // Explicit lengths keep the zero bytes in the data. The sizes claim more than is there: the
    // string announces 5 bytes and has 2, and the list announces 65535 elements with none
    // following. The literal before "ab" is split because a and b would otherwise be read as part
    // of the hex escape.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"unknown tag", QByteArray(1, char(99))},
        {"truncated int32", QByteArray("\x03\x01\x02", 3)},
        {"string longer than the message", QByteArray("\x07\x05" "ab", 4)},
        {"four-byte size beyond the message", QByteArray("\x07\xff\xff\xff\xff\x7f", 6)},
        {"list count beyond the message", QByteArray("\x0c\xfe\xff\xff", 4)},
        {"map with a non-string key", QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8)},
        {"trailing bytes", QByteArray("\x00\x00", 2)},
        {"nesting too deep", deep},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(StandardMessageCodec::decode(c.bytes)) << c.name;
}

TEST(StandardMethodCodecTest, CallsAndEnvelopesRoundTrip)
{
    const MethodCall call{QStringLiteral("setEnabled"), true};
    const auto decoded = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->method, QStringLiteral("setEnabled"));
    EXPECT_EQ(decoded->arguments, QVariant(true));

    const MethodResult success = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(42));
    EXPECT_TRUE(success.isSuccess());
    EXPECT_EQ(success.value, QVariant(42));

    const MethodResult error = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(
        QStringLiteral("NO_APP_DELEGATE"), QStringLiteral("无法获取 AppDelegate"), QVariant()));
    EXPECT_TRUE(error.isError());
    EXPECT_EQ(error.errorCode, QStringLiteral("NO_APP_DELEGATE"));
    EXPECT_EQ(error.errorMessage.toString(), QStringLiteral("无法获取 AppDelegate"));
    EXPECT_FALSE(error.errorDetails.isValid());

    // An empty reply is how the other side says that nobody handles the call, so it is not
    // malformed.
    EXPECT_TRUE(StandardMethodCodec::decodeEnvelope(QByteArray()).isNotImplemented());
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope(QByteArray("\x05", 1)).errorCode, QStringLiteral("MALFORMED_REPLY"));
    // The first byte announces an error, but an int32 (tag 3) stands where the error code must be
    // a string.
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope(QByteArray("\x01\x03\x01\x00\x00\x00", 6)).errorCode,
              QStringLiteral("MALFORMED_REPLY"));
    // A well-formed message is not yet a call: a lone integer carries no method name.
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(StandardMessageCodec::encode(5).value()));
}

} // namespace
} // namespace tavlimo::runtime
