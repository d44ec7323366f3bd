#pragma once

#include <QString>

namespace tavlimo {

// The changelog's Markdown as rich text for the what's-new popup: the popup's own sizes for
// headings, paragraphs and code, and links drawn blue and underlined. Qt's Markdown text mode
// colours links from the application palette and shrinks code; rendering here keeps the look
// the same on every desktop.
class ChangelogMarkdown {
public:
    static QString toHtml(const QString& markdown);
};

} // namespace tavlimo
