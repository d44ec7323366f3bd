#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tavlimo::base64 {

enum class Alphabet { Standard, UrlSafe };

QString encode(const QByteArray& bytes, Alphabet alphabet = Alphabet::Standard, bool padded = true);
// The standard, padded Base64 of `bytes` appended to `out`: what encode gives, without the
// intermediate texts (a file chunk's ciphertext is megabytes long).
void appendEncoded(QByteArray& out, QByteArrayView bytes);
constexpr qsizetype encodedLength(qsizetype bytes) { return (bytes + 2) / 3 * 4; }

// Strict decoding: only the alphabet's characters, "=" padding only at the end and only to a
// multiple of four (an unpadded form is accepted when `requirePadding` is false), no blanks, and
// non-zero trailing bits refused. With `expectedLength` >= 0 the decoded size must match.
std::optional<QByteArray> decode(const QString& text, Alphabet alphabet = Alphabet::Standard,
                                 qsizetype expectedLength = -1, bool requirePadding = true);
// The same over the text's bytes (a chunk's Base64 as it came in); a byte beyond ASCII is in
// no alphabet.
std::optional<QByteArray> decode(QByteArrayView text, Alphabet alphabet = Alphabet::Standard,
                                 qsizetype expectedLength = -1, bool requirePadding = true);

} // namespace tavlimo::base64
