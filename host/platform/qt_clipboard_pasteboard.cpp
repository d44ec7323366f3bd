#include "host/platform/qt_clipboard_pasteboard.h"

#include <QClipboard>
#include <QMimeData>

#include <utility>

namespace tavlimo::host {

QtClipboardPasteboard::QtClipboardPasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
{
    connect(clipboard_, &QClipboard::dataChanged, this, &QtClipboardPasteboard::onChanged);
}

void QtClipboardPasteboard::onChanged()
{
    // Our own write was counted when it was made; Qt reports it again as an ownership change.
    if (changing_ || clipboard_->ownsClipboard())
        return;
    ++changeCount_;
}

std::optional<QStringList> QtClipboardPasteboard::types() const
{
    const QMimeData* content = clipboard_->mimeData(QClipboard::Clipboard);
    if (!content)
        return std::nullopt;
    const QStringList formats = content->formats();
    if (formats.isEmpty())
        return std::nullopt;
    return formats;
}

std::optional<QString> QtClipboardPasteboard::string(const QString& type) const
{
    const QMimeData* content = clipboard_->mimeData(QClipboard::Clipboard);
    if (!content)
        return std::nullopt;
    if (type == kTextType)
        return content->hasText() ? std::optional<QString>(content->text()) : std::nullopt;
    if (!content->hasFormat(type))
        return std::nullopt;
    return QString::fromUtf8(content->data(type));
}

std::optional<QByteArray> QtClipboardPasteboard::data(const QString& type) const
{
    const QMimeData* content = clipboard_->mimeData(QClipboard::Clipboard);
    if (!content || !content->hasFormat(type))
        return std::nullopt;
    return content->data(type);
}

qint64 QtClipboardPasteboard::prepareForNewContents()
{
    changing_ = true;
    clipboard_->clear(QClipboard::Clipboard);
    changing_ = false;
    return ++changeCount_;
}

bool QtClipboardPasteboard::writeItem(const ClipboardPasteboardItem& item)
{
    auto content = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : item.entries) {
        if (type == kTextType)
            content->setText(QString::fromUtf8(bytes));
        else
            content->setData(type, bytes);
    }
    changing_ = true;
    clipboard_->setMimeData(content.release(), QClipboard::Clipboard);
    changing_ = false;
    ++changeCount_;
    return clipboard_->ownsClipboard();
}

} // namespace tavlimo::host
