/*
 * Turns bytes into Base64 text and back, refusing malformed text with an empty optional.
 * appendEncoded and decodeSymbols let the AVX2 routines take as many leading groups as they can,
 * then carry on with table lookups from the exact position reached. Both decode overloads end in
 * decodeSymbols, but only the byte one can use AVX2. The lookup tables are static, built on first
 * use and only read afterwards.
 */
#include "app/core/utils/base64.h"

#include "app/core/utils/base64_avx2.h"

#include <array>
#include <type_traits>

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

constexpr char kStandardSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two symbols of every 12-bit value: a quartet is two lookups instead of four.
const std::array<std::array<char, 2>, 4096>& symbolPairs()
{
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> table {};
        // Entry 1238, for instance, splits into 19 and 22, which gives "TW".
        for (int value = 0; value < 4096; ++value)
            table[value] = {kStandardSymbols[value >> 6], kStandardSymbols[value & 63]};
        return table;
    }();
    return pairs;
}

} // namespace

// `bytes` must not point into `out`: the resize may move the buffer before the source is read.
void appendEncoded(QByteArray& out, QByteArrayView bytes)
{
    const auto& pairs = symbolPairs();
    const qsizetype start = out.size();
    out.resize(start + encodedLength(bytes.size()));
    char* target = out.data() + start;
    const auto* source = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype whole = bytes.size() / 3 * 3;
    qsizetype i = 0;
    if (avx2::available()) {
        // The full length goes in, as encodeGroups keeps its own distance from the end. It takes
        // multiples of 24 bytes, so 24 taken moves the target by exactly 32.
        i = avx2::encodeGroups(target, source, bytes.size());
        target += i / 3 * 4;
    }
    for (; i < whole; i += 3) {
        // "Man" is 0x4d616e: the halves 0x4d6 and 0x16e look up "TW" and "Fu".
        const unsigned triple = (unsigned(source[i]) << 16) | (unsigned(source[i + 1]) << 8) | source[i + 2];
        const auto& high = pairs[triple >> 12];
        const auto& low = pairs[triple & 0xfff];
        target[0] = high[0];
        target[1] = high[1];
        target[2] = low[0];
        target[3] = low[1];
        target += 4;
    }
    // One byte left gives two symbols and "==", two give three symbols and "=": a lone "M" (77)
    // becomes 19 and 16, so "TQ==".
    const qsizetype rest = bytes.size() - whole;
    if (rest == 0)
        return;
    const unsigned first = source[whole];
    const unsigned second = rest == 2 ? source[whole + 1] : 0;
    target[0] = kStandardSymbols[first >> 2];
    target[1] = kStandardSymbols[((first & 3) << 4) | (second >> 4)];
    target[2] = rest == 2 ? kStandardSymbols[(second & 15) << 2] : '=';
    target[3] = '=';
}

namespace {

constexpr signed char kNotInAlphabet = -1;

using DecodeTable = std::array<signed char, 256>;

// Bytes outside the alphabet stay at -1, whose sign bit the decoder tests.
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

// One table-driven pass: file chunks arrive as megabytes of Base64, so the strict checks
// (alphabet, padding only at the end and only to a full quartet, zero trailing bits) are made
// while decoding rather than in passes of their own. `Symbol` is a UTF-16 unit or a byte.
template <typename Symbol>
std::optional<QByteArray> decodeSymbols(const Symbol* input, qsizetype size, Alphabet alphabet,
                                        qsizetype expectedLength, bool requirePadding)
{
    static const DecodeTable standard = decodeTable(Alphabet::Standard);
    static const DecodeTable urlSafe = decodeTable(Alphabet::UrlSafe);
    const DecodeTable& table = alphabet == Alphabet::UrlSafe ? urlSafe : standard;

    qsizetype padding = 0;
    // Counting up to three lets the check below tell too much padding from the one or two signs
    // allowed.
    while (padding < size && padding < 3 && input[size - 1 - padding] == u'=')
        ++padding;
    const qsizetype body = size - padding;
    // A single symbol beyond the last quartet carries six bits, too few for a byte, so it is
    // refused whether padding is required or not.
    if (padding > 2 || (requirePadding && size % 4 != 0) || body % 4 == 1)
        return std::nullopt;
    if (padding > 0 && (size % 4 != 0 || body % 4 == 0))
        return std::nullopt;

    // Six symbols give 3 + 1 bytes: two left over hold one byte, three hold two.
    QByteArray out(body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1), Qt::Uninitialized);
    char* output = out.data();
    // UTF-16 units above 255 would index past the table, so the size is checked first.
    const auto valueOf = [&table](Symbol symbol) -> int {
        return std::size_t(symbol) < table.size() ? table[std::size_t(symbol)] : kNotInAlphabet;
    };
    qsizetype i = 0;
    if constexpr (std::is_same_v<Symbol, unsigned char>) {
        if (alphabet == Alphabet::Standard && avx2::available()) {
            // A group with a foreign symbol is left untaken, so the loop below meets it and
            // refuses it.
            i = avx2::decodeGroups(reinterpret_cast<unsigned char*>(output), out.size(), input, body / 4 * 4);
            output += i / 4 * 3;
        }
    }
    // Whole quartets: one refusal test for four symbols, three bytes out.
    for (; i + 4 <= body; i += 4) {
        const int a = valueOf(input[i]), b = valueOf(input[i + 1]), c = valueOf(input[i + 2]), d = valueOf(input[i + 3]);
        // The OR is negative as soon as one of the four is -1.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const quint32 group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        output[0] = char(group >> 16);
        output[1] = char(group >> 8);
        output[2] = char(group);
        output += 3;
    }
    // The last two or three symbols; the bits they leave over must be zero.
    quint32 accumulator = 0;
    int bits = 0;
    for (; i < body; ++i) {
        const int value = valueOf(input[i]);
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
    // "QQ==" leaves four zero bits after "A"; "QR==" leaves 1 and is refused, so each byte array
    // has a single padded spelling.
    if (accumulator != 0)
        return std::nullopt;
    if (expectedLength >= 0 && out.size() != expectedLength)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QByteArray> decode(const QString& text, Alphabet alphabet, qsizetype expectedLength,
                                 bool requirePadding)
{
    return decodeSymbols(text.utf16(), text.size(), alphabet, expectedLength, requirePadding);
}

std::optional<QByteArray> decode(QByteArrayView text, Alphabet alphabet, qsizetype expectedLength,
                                 bool requirePadding)
{
    return decodeSymbols(reinterpret_cast<const unsigned char*>(text.data()), text.size(), alphabet, expectedLength,
                         requirePadding);
}

} // namespace tavlimo::base64
