#include "app/core/utils/base64.h"

#include <sodium.h>

namespace tavlimo::base64 {

QString encode(const QByteArray& bytes, Alphabet alphabet, bool padded)
{
    QByteArray::Base64Options options = alphabet == Alphabet::UrlSafe ? QByteArray::Base64UrlEncoding
                                                                       : QByteArray::Base64Encoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

std::optional<QByteArray> decode(const QString& text, Alphabet alphabet, qsizetype expectedLength,
                                 bool requirePadding)
{
    const QByteArray ascii = text.toLatin1();
    const char extra62 = alphabet == Alphabet::UrlSafe ? '-' : '+';
    const char extra63 = alphabet == Alphabet::UrlSafe ? '_' : '/';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == extra62 || u == extra63 || u == '=';
        if (!inAlphabet)
            return std::nullopt;
    }
    if (requirePadding && ascii.size() % 4 != 0)
        return std::nullopt;

    int variant = 0;
    const bool padded = ascii.endsWith('=') || ascii.size() % 4 == 0;
    if (alphabet == Alphabet::Standard)
        variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    else
        variant = padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING;

    QByteArray out(ascii.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t written = 0;
    const char* end = nullptr;
    static const char empty[] = "";
    const char* input = ascii.isEmpty() ? empty : ascii.constData();
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(out.size()), input,
                          static_cast<size_t>(ascii.size()), nullptr, &written, &end, variant)
            != 0
        || end != input + ascii.size())
        return std::nullopt;
    out.truncate(static_cast<qsizetype>(written));
    if (expectedLength >= 0 && out.size() != expectedLength)
        return std::nullopt;
    return out;
}

} // namespace tavlimo::base64
