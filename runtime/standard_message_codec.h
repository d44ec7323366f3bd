#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace tavlimo::runtime {

// The binary encoding of every value that crosses between host and library: null, booleans,
// 32/64-bit integers, doubles, UTF-8 strings, byte arrays, lists and string-keyed maps.
// Values are QVariants: invalid (null), bool, qint32/qint64 (any integral type), double,
// QString, QByteArray, QVariantList, QVariantMap.
class StandardMessageCodec {
public:
    // Returns nullopt when the value holds a type the encoding cannot carry.
    static std::optional<QByteArray> encode(const QVariant& value);
    // Returns nullopt for truncated, malformed, too deeply nested or trailing-garbage input.
    static std::optional<QVariant> decode(const QByteArray& bytes);

    // Building blocks for the method codec, which concatenates several values in one message.
    static bool writeValue(QByteArray& out, const QVariant& value);
    static std::optional<QVariant> readValue(const QByteArray& bytes, qsizetype& position);
};

} // namespace tavlimo::runtime
