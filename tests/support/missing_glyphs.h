#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QQuickItem;

namespace tavlimo::test {

// Whether `text` set in `font` (with the fallbacks the font system picks) draws any character
// as the empty box of a missing glyph.
bool drawsMissingGlyphs(const QString& text, const QFont& font);

// Every text item below `root` whose text draws a missing glyph, as "objectName: text" lines.
QStringList textsWithMissingGlyphs(QQuickItem* root);

} // namespace tavlimo::test
