/*
 * Plays the desktop's clipboard with a map from type to bytes and a change counter. copy() acts as
 * another application, prepareForNewContents() and writeItem() as this one; each adds one to the
 * counter unless a failure switch stops it.
 */
#include "host/platform/memory_clipboard_pasteboard.h"

namespace tavlimo::host {

std::optional<QStringList> MemoryClipboardPasteboard::types() const
{
    if (content_.empty())
        return std::nullopt;
    QStringList types;
    for (const auto& [type, bytes] : content_)
        types.append(type);
    return types;
}

std::optional<QString> MemoryClipboardPasteboard::string(const QString& type) const
{
    // Counts attempts, including those that find nothing.
    ++stringReads;
    const auto it = content_.find(type);
    if (it == content_.end())
        return std::nullopt;
    return QString::fromUtf8(it->second);
}

std::optional<QByteArray> MemoryClipboardPasteboard::data(const QString& type) const
{
    const auto it = content_.find(type);
    if (it == content_.end())
        return std::nullopt;
    return it->second;
}

qint64 MemoryClipboardPasteboard::prepareForNewContents()
{
    // The unmoved count shows the caller that nothing was cleared.
    if (failClears)
        return changeCount_;
    content_.clear();
    return ++changeCount_;
}

bool MemoryClipboardPasteboard::writeItem(const ClipboardPasteboardItem& item)
{
    if (failWrites)
        return false;
    // Replaces everything, so types of earlier content do not linger.
    content_.clear();
    for (const auto& [type, bytes] : item.entries)
        content_[type] = bytes;
    ++changeCount_;
    return true;
}

void MemoryClipboardPasteboard::copy(std::map<QString, QByteArray> content)
{
    content_ = std::move(content);
    ++changeCount_;
}

} // namespace tavlimo::host
