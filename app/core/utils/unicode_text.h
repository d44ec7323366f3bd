#pragma once

#include <QString>
#include <QStringList>

namespace tavlimo::unicode_text {

// Removes characters with the Unicode White_Space property, and U+FEFF, from both ends.
QString trimWhiteSpace(const QString& text);
// Removes the UTF-16 units for which `trimmed` holds from both ends.
QString trimWhere(const QString& text, bool (*trimmed)(QChar));

// The text's extended grapheme clusters (UAX #29), in order.
QStringList graphemeClusters(const QString& text);

// The size of the text in UTF-8; a lone surrogate counts as U+FFFD (3 bytes), as it is written.
qsizetype utf8Length(const QString& text);

// The longest prefix of whole code points whose UTF-8 fits in `maxBytes`.
QString utf8Prefix(const QString& text, qsizetype maxBytes);

// The text with every lone surrogate replaced by U+FFFD, so that it survives UTF-8 unchanged.
QString replaceLoneSurrogates(const QString& text);

} // namespace tavlimo::unicode_text
