/*
 * Trims, splits and measures UTF-16 text by Unicode rules. The byte counts treat a surrogate pair
 * as one character, and the prefix function builds on them to cut text to a UTF-8 budget without
 * splitting a pair.
 */
#include "app/core/utils/unicode_text.h"

#include <QTextBoundaryFinder>

namespace tavlimo::unicode_text {

namespace {
// QChar::isSpace covers exactly the White_Space property: the Zs, Zl and Zp separators plus
// U+0009..U+000D and U+0085.
bool isTrimmed(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }
} // namespace

// Text made up wholly of trimmed characters ends with start equal to end and gives an empty
// string.
QString trimWhere(const QString& text, bool (*trimmed)(QChar))
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmed(text.at(start)))
        ++start;
    while (end > start && trimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString trimWhiteSpace(const QString& text) { return trimWhere(text, isTrimmed); }

QStringList graphemeClusters(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Skips an empty piece, so an empty text gives an empty list.
        if (end > start)
            clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

qsizetype utf8Length(const QString& text)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        // A pair takes 4 bytes. A lone surrogate falls through to 3, the same as the U+FFFD that
        // replaceLoneSurrogates() puts in its place.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

QString replaceLoneSurrogates(const QString& text)
{
    QString result = text;
    const qsizetype size = result.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = result.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(result.at(i + 1).unicode())) {
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // One unit replaces one unit, so the size read before the loop stays right.
            result[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return result;
}

QString utf8Prefix(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = utf8Length(text.mid(end, units));
        // For "aé€" (1, 2 and 3 bytes) and a limit of 4, the sum reaches 3, the next would make 6,
        // and "aé" is returned. The cut may fall inside a grapheme cluster.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += units;
    }
    return text.left(end);
}

} // namespace tavlimo::unicode_text
