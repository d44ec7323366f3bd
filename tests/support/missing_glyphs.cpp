/*
 * Detects text that would show as empty boxes by laying it out with Qt and looking at the glyphs
 * chosen. One function judges a single string in a font, and the other walks a tree of Qt Quick
 * items and passes it the text and font of each text item.
 */
#include "tests/support/missing_glyphs.h"

#include <QGlyphRun>
#include <QQuickItem>
#include <QTextLayout>

namespace tavlimo::test {

bool drawsMissingGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The next createLine() continues where this line ends, so the width has to be set first.
        // It is wide enough that ordinary labels do not wrap.
        line.setLineWidth(100000);
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // Glyph 0 is the font's .notdef: what a character without a glyph turns into.
        if (run.glyphIndexes().contains(0))
            return true;
    }
    return false;
}

QStringList textsWithMissingGlyphs(QQuickItem* root)
{
    QStringList found;
    if (!root)
        return found;
    // Compared by class name because these Qt classes have no public header; inherits() also
    // matches types derived from them.
    if (root->inherits("QQuickText") || root->inherits("QQuickTextEdit") || root->inherits("QQuickTextInput")) {
        const QString text = root->property("text").toString();
        if (drawsMissingGlyphs(text, root->property("font").value<QFont>()))
            found << root->objectName() + QStringLiteral(": ") + text;
    }
    // Children of text items are searched too, and hidden items are not skipped.
    for (QQuickItem* child : root->childItems())
        found << textsWithMissingGlyphs(child);
    return found;
}

} // namespace tavlimo::test
