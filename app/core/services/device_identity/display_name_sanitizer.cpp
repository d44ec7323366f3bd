/*
 * Rebuilds a reported name code point by code point, dropping some and folding runs of blanks into
 * one space, then cuts it by grapheme clusters and by UTF-8 bytes. The edges are trimmed before
 * the clusters are counted and again after the cuts, since a cut can leave a space at the end.
 */
#include "app/core/services/device_identity/display_name_sanitizer.h"

#include "app/core/utils/unicode_text.h"

#include <QStringList>

namespace tavlimo {

namespace {

// Controls and the invisible or direction-changing characters that let a name pose as another.
bool isDropped(char32_t c)
{
    // Tabs and line breaks count as controls, so "a\tb" becomes "ab", not "a b". U+200D is not
    // listed because it joins emoji sequences; isEdge strips it at the ends only.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200C || c == 0x200E
        || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isBlank(char32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool isEdge(QChar c) { return c == QLatin1Char(' ') || c.unicode() == 0x200D; }

} // namespace

QString DisplayNameSanitizer::trimEdges(const QString& text) { return unicode_text::trimWhere(text, isEdge); }

std::optional<QString> DisplayNameSanitizer::sanitize(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;

    QString cleaned;
    bool writtenAny = false;
    bool spacePending = false;
    const QString input = unicode_text::replaceLoneSurrogates(name);
    for (const char32_t c : input.toUcs4()) {
        if (isDropped(c))
            continue;
        if (isBlank(c)) {
            // A blank only marks a space as owed, and only after something was written, so "  a
            // b " gives "a b".
            spacePending = writtenAny;
            continue;
        }
        if (spacePending)
            cleaned.append(QLatin1Char(' '));
        cleaned.append(QString::fromUcs4(&c, 1));
        writtenAny = true;
        spacePending = false;
    }

    cleaned = trimEdges(cleaned);
    if (cleaned.isEmpty())
        return std::nullopt;
    const QStringList clusters = unicode_text::graphemeClusters(cleaned);
    if (clusters.size() > kMaxGraphemes)
        cleaned = clusters.mid(0, kMaxGraphemes).join(QString());
    // 32 emoji of 4 bytes each pass the cluster limit but take 128 bytes; 15 of them (60 bytes)
    // remain here.
    cleaned = trimEdges(truncateForBroadcast(cleaned, kMaxBytes));
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

QString DisplayNameSanitizer::truncateForBroadcast(const QString& text, int byteLimit)
{
    if (byteLimit < 1 || text.isEmpty())
        return QString();
    if (unicode_text::utf8Length(text) <= byteLimit)
        return text;
    QString result;
    qsizetype used = 0;
    for (const QString& cluster : unicode_text::graphemeClusters(text)) {
        const qsizetype size = unicode_text::utf8Length(cluster);
        // Stopping, rather than skipping to a smaller cluster, keeps the result a prefix. A first
        // cluster above the limit gives an empty string.
        if (used + size > byteLimit)
            break;
        used += size;
        result.append(cluster);
    }
    return result;
}

} // namespace tavlimo
