/*
 * Writes and reads tagged binary values: one tag byte, then a payload whose form depends on the
 * tag. write() appends recursively to a buffer, and Reader walks the bytes with a position that
 * the caller owns, so several values can follow one another in a message. Both sides must agree on
 * little-endian order, the size prefix and padding counted from the start of the buffer. encode()
 * and decode() wrap this for a message with exactly one value.
 */
#include "runtime/standard_message_codec.h"

#include <QtEndian>

#include <cstring>

namespace tavlimo::runtime {

namespace {

// These numbers are the wire format, so changing one breaks the exchange with the other side.
// Int32List, Int64List and Float64List are understood when reading but not produced by write().
enum Tag : quint8 {
    Null = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Float64 = 6,
    String = 7,
    Uint8List = 8,
    Int32List = 9,
    Int64List = 10,
    Float64List = 11,
    List = 12,
    Map = 13,
};

// Deep enough for any real message, shallow enough that hostile input cannot exhaust the stack.
constexpr int maxDepth = 64;

template <typename T>
void writeRaw(QByteArray& out, T value)
{
    T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof(T));
}

// Sizes below 254 take one byte; 254 and 255 announce a 16-bit or 32-bit size. So 253 is the
// single byte 253, 254 becomes 254, 254, 0, and 300 becomes 254, 44, 1.
void writeSize(QByteArray& out, qsizetype size)
{
    if (size < 254) {
        out.append(char(size));
    } else if (size <= 0xffff) {
        out.append(char(254));
        writeRaw<quint16>(out, quint16(size));
    } else {
        out.append(char(255));
        writeRaw<quint32>(out, quint32(size));
    }
}

// Pads with zeros up to a multiple of alignment, measured from the start of out. With 9 bytes
// written and alignment 8, mod is 1 and 7 zeros bring the size to 16. The buffer must therefore
// begin where the message begins, or skipAlignment() would skip a different amount.
void align(QByteArray& out, int alignment)
{
    const qsizetype mod = out.size() % alignment;
    if (mod != 0)
        out.append(QByteArray(alignment - mod, '\0'));
}

bool writeString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out.append(char(String));
    // The size counts UTF-8 bytes, not characters: a single "é" is written with size 2.
    writeSize(out, utf8.size());
    out.append(utf8);
    return true;
}

// Appends one value and returns false for a type or number that the format cannot hold. Bytes
// appended before the failure stay in out, so the caller has to discard the buffer.
bool write(QByteArray& out, const QVariant& value, int depth)
{
    // The outermost value has depth 0, so values down to depth 64 pass. Reader applies the same
    // limit, which keeps anything written here readable.
    if (depth > maxDepth)
        return false;
    // A null QString is not caught here: it still has its string type and goes out as an empty
    // string.
    if (!value.isValid() || value.isNull() && value.typeId() == QMetaType::Nullptr) {
        out.append(char(Null));
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.append(char(value.toBool() ? True : False));
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
            // Larger unsigned numbers would turn negative in the signed 64-bit conversion below,
            // so they are refused.
            if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
                return false;
        }
        const qint64 number = value.toLongLong();
        // The width follows the value, not the C++ type: 2147483647 goes out as Int32 and
        // 2147483648 as Int64, while a qlonglong holding 5 takes the short form and is read back
        // as an int.
        if (number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max()) {
            out.append(char(Int32));
            writeRaw<qint32>(out, qint32(number));
        } else {
            out.append(char(Int64));
            writeRaw<qint64>(out, number);
        }
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        out.append(char(Float64));
        // The padding comes between the tag and the number. In an empty buffer the tag is byte 0,
        // 7 zeros follow, and the double starts at byte 8.
        align(out, 8);
        const double number = value.toDouble();
        quint64 bits;
        // The bit pattern is moved into an integer so that writeRaw() can put it in little-endian
        // order.
        std::memcpy(&bits, &number, sizeof bits);
        writeRaw<quint64>(out, bits);
        return true;
    }
    case QMetaType::QString:
        return writeString(out, value.toString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out.append(char(Uint8List));
        writeSize(out, bytes.size());
        out.append(bytes);
        return true;
    }
    case QMetaType::QVariantList:
    // A string list is written like any other list, so it is read back as a QVariantList of
    // strings.
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out.append(char(List));
        writeSize(out, list.size());
        for (const QVariant& item : list)
            if (!write(out, item, depth + 1))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.append(char(Map));
        writeSize(out, map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Keys are complete string values with their own tag, since Reader fetches them
            // through value() as well.
            writeString(out, it.key());
            if (!write(out, it.value(), depth + 1))
                return false;
        }
        return true;
    }
    case QMetaType::Nullptr:
        out.append(char(Null));
        return true;
    default:
        return false;
    }
}

// Decodes from a borrowed buffer and moves the caller's position, so both must outlive the reader.
// Lengths are checked against the remaining bytes before anything is read; after a failure the
// position stays wherever reading stopped.
class Reader {
public:
    Reader(const QByteArray& bytes, qsizetype& position) : bytes_(bytes), pos_(position) {}

    std::optional<QVariant> value(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        const auto tag = byte();
        if (!tag)
            return std::nullopt;
        switch (*tag) {
        case Null:
            // An invalid QVariant inside a filled optional: null was read successfully, unlike
            // nullopt, which means failure.
            return QVariant();
        case True:
            return QVariant(true);
        case False:
            return QVariant(false);
        case Int32: {
            auto number = raw<qint32>();
            return number ? std::optional<QVariant>(QVariant(*number)) : std::nullopt;
        }
        case Int64: {
            auto number = raw<qint64>();
            return number ? std::optional<QVariant>(QVariant(qlonglong(*number))) : std::nullopt;
        }
        case Float64: {
            if (!skipAlignment(8))
                return std::nullopt;
            auto number = float64();
            return number ? std::optional<QVariant>(QVariant(*number)) : std::nullopt;
        }
        case String: {
            auto bytes = sizedBytes(1);
            if (!bytes)
                return std::nullopt;
            // Invalid UTF-8 does not fail the message; Qt puts replacement characters in its
            // place.
            return QVariant(QString::fromUtf8(*bytes));
        }
        case Uint8List: {
            auto bytes = sizedBytes(1);
            if (!bytes)
                return std::nullopt;
            return QVariant(*bytes);
        }
        case Int32List:
            return typedList<qint32>(4);
        case Int64List:
            return typedList<qint64>(8);
        case Float64List:
            return typedList<double>(8);
        case List: {
            auto count = size();
            // Every element takes at least one byte, so a count beyond the rest is a lie.
            if (!count || *count > remaining())
                return std::nullopt;
            QVariantList list;
            list.reserve(*count);
            for (qsizetype i = 0; i < *count; ++i) {
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                list.append(*item);
            }
            return QVariant(list);
        }
        case Map: {
            auto count = size();
            // A pair takes at least two bytes, one for the key and one for the value. With 5 bytes
            // left, a count of 3 is refused because 5 / 2 is 2.
            if (!count || *count > remaining() / 2)
                return std::nullopt;
            QVariantMap map;
            for (qsizetype i = 0; i < *count; ++i) {
                auto key = value(depth + 1);
                if (!key || key->typeId() != QMetaType::QString)
                    return std::nullopt;
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                // When a key occurs twice, the later value replaces the earlier one.
                map.insert(key->toString(), *item);
            }
            return QVariant(map);
        }
        default:
            return std::nullopt;
        }
    }

private:
    qsizetype remaining() const { return bytes_.size() - pos_; }

    std::optional<quint8> byte()
    {
        if (remaining() < 1)
            return std::nullopt;
        // The cast matters where char is signed: byte 254 would otherwise be read as -2 and miss
        // the comparisons in size().
        return quint8(bytes_[pos_++]);
    }

    template <typename T>
    std::optional<T> raw()
    {
        if (remaining() < qsizetype(sizeof(T)))
            return std::nullopt;
        T value;
        // Copied rather than read through a cast pointer, because the position need not be aligned
        // for T.
        std::memcpy(&value, bytes_.constData() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return qFromLittleEndian(value);
    }

    std::optional<double> float64()
    {
        auto bits = raw<quint64>();
        if (!bits)
            return std::nullopt;
        double number;
        std::memcpy(&number, &*bits, sizeof number);
        return number;
    }

    // Mirrors writeSize(). Longer forms are accepted for small sizes too: 254, 5, 0 gives 5.
    std::optional<qsizetype> size()
    {
        auto first = byte();
        if (!first)
            return std::nullopt;
        if (*first < 254)
            return qsizetype(*first);
        if (*first == 254) {
            auto wide = raw<quint16>();
            return wide ? std::optional<qsizetype>(*wide) : std::nullopt;
        }
        auto wide = raw<quint32>();
        return wide ? std::optional<qsizetype>(qsizetype(*wide)) : std::nullopt;
    }

    // Counterpart of align(): at position 9 with alignment 8 it moves on to 16. The skipped bytes
    // are not compared with zero.
    bool skipAlignment(int alignment)
    {
        const qsizetype mod = pos_ % alignment;
        if (mod == 0)
            return true;
        const qsizetype skip = alignment - mod;
        if (remaining() < skip)
            return false;
        pos_ += skip;
        return true;
    }

    std::optional<QByteArray> sizedBytes(int elementSize)
    {
        auto count = size();
        // Dividing the rest instead of multiplying the count avoids an overflow with a huge count.
        if (!count || *count > remaining() / elementSize)
            return std::nullopt;
        QByteArray bytes(bytes_.constData() + pos_, *count * elementSize);
        pos_ += *count * elementSize;
        return bytes;
    }

    // Reads a size, padding and then bare elements without tags. The result is an ordinary
    // QVariantList, with integers of either width widened to qlonglong.
    template <typename T>
    std::optional<QVariant> typedList(int alignment)
    {
        auto count = size();
        // The order of the conditions matters: the padding must be skipped before the remaining
        // bytes are measured. Three qint32 elements then need 12 bytes.
        if (!count || !skipAlignment(alignment) || *count > remaining() / qsizetype(sizeof(T)))
            return std::nullopt;
        QVariantList list;
        list.reserve(*count);
        for (qsizetype i = 0; i < *count; ++i) {
            // The check above covers the whole list, so these reads cannot run out of bytes and
            // the optionals can be dereferenced directly.
            if constexpr (std::is_same_v<T, double>)
                list.append(*float64());
            else
                list.append(QVariant::fromValue(qlonglong(*raw<T>())));
        }
        return QVariant(list);
    }

    const QByteArray& bytes_;
    qsizetype& pos_;
};

} // namespace

bool StandardMessageCodec::writeValue(QByteArray& out, const QVariant& value)
{
    return write(out, value, 0);
}

// Leaves position just behind the value on success, ready for the next one. It must be an offset
// into the whole message, as the padding depends on it, and bytes that follow are not an error
// here.
std::optional<QVariant> StandardMessageCodec::readValue(const QByteArray& bytes, qsizetype& position)
{
    return Reader(bytes, position).value(0);
}

std::optional<QByteArray> StandardMessageCodec::encode(const QVariant& value)
{
    QByteArray out;
    // A partly filled buffer is dropped here, so callers of encode() never see a truncated
    // message.
    if (!writeValue(out, value))
        return std::nullopt;
    return out;
}

std::optional<QVariant> StandardMessageCodec::decode(const QByteArray& bytes)
{
    qsizetype position = 0;
    auto value = readValue(bytes, position);
    // A single value must use up the whole input; even one extra byte makes the message invalid.
    if (!value || position != bytes.size())
        return std::nullopt;
    return value;
}

} // namespace tavlimo::runtime
