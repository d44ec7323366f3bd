/*
 * Renders Markdown to HTML by way of a QTextDocument: Qt parses the text, one cursor walks the
 * blocks laying sizes, margins and colours over them, and the document is exported. Each block is
 * styled before its links, so that the link format lands on top of the block's.
 */
#include "app/features/changelog/changelog_markdown.h"

#include <QTextBlock>
#include <QTextFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace tavlimo {

namespace {

const QColor kLinkColor(0x00, 0x7a, 0xff);
const QColor kCodeBackground(0xf2, 0xf2, 0xf7);

bool isCodeBlock(const QTextBlock& block)
{
    // Either sign is enough: unbreakable lines on the block, or a fixed-pitch font on its
    // characters.
    return block.blockFormat().nonBreakableLines() || block.charFormat().fontFixedPitch();
}

void styleBlock(QTextCursor& cursor, const QTextBlock& block)
{
    QTextBlockFormat blockFormat = block.blockFormat();
    QTextCharFormat text;
    // Headings of other levels that are not code match no branch here, so they keep the format Qt
    // gave them.
    if (blockFormat.headingLevel() == 3) {
        text.setProperty(QTextFormat::FontPixelSize, 18);
        text.setFontWeight(QFont::DemiBold);
        // Proportional heights are percentages: 160 gives 1.6 times the font's natural line
        // height.
        blockFormat.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    } else if (isCodeBlock(block)) {
        text.setFontFamilies({QStringLiteral("Courier")});
        text.setFontFixedPitch(true);
        text.setProperty(QTextFormat::FontPixelSize, 15);
        blockFormat.setBackground(kCodeBackground);
        blockFormat.setTopMargin(8);
        blockFormat.setBottomMargin(8);
        blockFormat.setLeftMargin(12);
        // Level 0 means the block is no heading, which takes in paragraphs and list items.
        blockFormat.setRightMargin(12);
    } else if (blockFormat.headingLevel() == 0) {
        text.setProperty(QTextFormat::FontPixelSize, 16);
        text.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        text.setFontLetterSpacing(0.3);
        blockFormat.setLineHeight(170, QTextBlockFormat::ProportionalHeight);
    }
    cursor.setPosition(block.position());
    cursor.setBlockFormat(blockFormat);
    // A block's length includes its closing separator. A block at position 10 with length 6 has
    // five characters, so the selection runs from 10 to 15.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    // Merging changes only the properties set above; bold, italic and link anchors from the
    // Markdown survive, where replacing the format would drop them.
    cursor.mergeCharFormat(text);
}

void styleLinks(QTextCursor& cursor, const QTextBlock& block)
{
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
        const QTextFragment part = fragment.fragment();
        if (!part.isValid() || !part.charFormat().isAnchor())
            continue;
        QTextCharFormat link;
        link.setForeground(kLinkColor);
        link.setFontUnderline(true);
        link.setProperty(QTextFormat::FontPixelSize, 16);
        cursor.setPosition(part.position());
        cursor.setPosition(part.position() + part.length(), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(link);
    }
}

} // namespace

QString ChangelogMarkdown::toHtml(const QString& markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown.trimmed());
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        styleBlock(cursor, block);
        styleLinks(cursor, block);
    }
    return document.toHtml();
}

} // namespace tavlimo
