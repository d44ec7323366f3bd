#include "app/core/utils/base64.h"

#include <array>

namespace tavlimo::base64 {

QString encode(const QByteArray& bytes, Alphabet alphabet, bool padded)
{
    QByteArray::Base64Options options = alphabet == Alphabet::UrlSafe ? QByteArray::Base64UrlEncoding
                                                                       : QByteArray::Base64Encoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

namespace {

constexpr signed char kNotInAlphabet = -1;

using DecodeTable = std::array<signed char, 256>;

DecodeTable decodeTable(Alphabet alphabet)
{
    DecodeTable table;
    table.fill(kNotInAlphabet);
    const char* symbols = alphabet == Alphabet::UrlSafe
        ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(symbols[value])] = static_cast<signed char>(value);
    return table;
}

} // namespace

std::optional<QByteArray> decode(const QString& text, Alphabet alphabet, qsizetype expectedLength,
                                 bool requirePadding)
{
    // One table-driven pass: file chunks arrive as megabytes of Base64, so the strict checks
    // (alphabet, padding only at the end and only to a full quartet, zero trailing bits) are
    // made while decoding rather than in passes of their own.
    static const DecodeTable standard = decodeTable(Alphabet::Standard);
    static const DecodeTable urlSafe = decodeTable(Alphabet::UrlSafe);
    const DecodeTable& table = alphabet == Alphabet::UrlSafe ? urlSafe : standard;

    const qsizetype size = text.size();
    const ushort* input = text.utf16();
    qsizetype padding = 0;
    while (padding < size && padding < 3 && input[size - 1 - padding] == u'=')
        ++padding;
    const qsizetype body = size - padding;
    if (padding > 2 || (requirePadding && size % 4 != 0) || body % 4 == 1)
        return std::nullopt;
    if (padding > 0 && (size % 4 != 0 || body % 4 == 0))
        return std::nullopt;

    QByteArray out(body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1), Qt::Uninitialized);
    char* output = out.data();
    quint32 accumulator = 0;
    int bits = 0;
    for (qsizetype i = 0; i < body; ++i) {
        const ushort symbol = input[i];
        const signed char value = symbol < 256 ? table[symbol] : kNotInAlphabet;
        if (value < 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *output++ = char(accumulator >> bits);
            accumulator &= (1u << bits) - 1u;
        }
    }
    if (accumulator != 0)
        return std::nullopt;
    if (expectedLength >= 0 && out.size() != expectedLength)
        return std::nullopt;
    return out;
}

} // namespace tavlimo::base64
