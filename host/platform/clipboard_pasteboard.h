#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tavlimo::host {

// One piece of content to put on the clipboard: the same content under one or more types
// (MIME types on Linux), each with its bytes.
struct ClipboardPasteboardItem {
    std::vector<std::pair<QString, QByteArray>> entries;
};

// The desktop's clipboard as the clipboard adapter reaches it, so that the adapter's rules run
// against an in-memory clipboard as well as against the real one.
class ClipboardPasteboard {
public:
    // The plain-text type; string() of it gives the clipboard's text.
    static inline const QString kTextType = QStringLiteral("text/plain");
    static inline const QString kPngType = QStringLiteral("image/png");

    virtual ~ClipboardPasteboard() = default;

    // A counter that moves with every change of the clipboard's content.
    virtual qint64 changeCount() const = 0;
    // The types the clipboard offers now; none when it holds nothing.
    virtual std::optional<QStringList> types() const = 0;
    // Whether this application may read copies without asking the user each time.
    virtual bool automaticReadAllowed() const = 0;
    // Whether the system would ask the user before the next read; false where it never asks.
    virtual bool permissionNeedsPrompt() const = 0;
    virtual std::optional<QString> string(const QString& type) const = 0;
    virtual std::optional<QByteArray> data(const QString& type) const = 0;
    // Empties the clipboard for new content; the change count afterwards.
    virtual qint64 prepareForNewContents() = 0;
    virtual bool writeItem(const ClipboardPasteboardItem& item) = 0;
};

} // namespace tavlimo::host
