#pragma once

#include "host/platform/clipboard_pasteboard.h"

#include <map>

namespace tavlimo::host {

// A clipboard in memory for tests: a test copies content onto it as another application would,
// and reads what the adapter wrote.
class MemoryClipboardPasteboard final : public ClipboardPasteboard {
public:
    qint64 changeCount() const override { return changeCount_; }
    std::optional<QStringList> types() const override;
    bool automaticReadAllowed() const override { return automaticReadAllowed_; }
    bool permissionNeedsPrompt() const override { return permissionNeedsPrompt_; }
    std::optional<QString> string(const QString& type) const override;
    std::optional<QByteArray> data(const QString& type) const override;
    qint64 prepareForNewContents() override;
    bool writeItem(const ClipboardPasteboardItem& item) override;

    // Another application's copy: the content under each of its types; one change.
    void copy(std::map<QString, QByteArray> content);
    void copyText(const QString& text) { copy({{kTextType, text.toUtf8()}}); }
    const std::map<QString, QByteArray>& content() const { return content_; }

    bool automaticReadAllowed_ = true;
    bool permissionNeedsPrompt_ = false;
    bool failWrites = false;
    // A clear that leaves the clipboard (and its change count) as it was.
    bool failClears = false;
    mutable int stringReads = 0;

private:
    qint64 changeCount_ = 0;
    std::map<QString, QByteArray> content_;
};

} // namespace tavlimo::host
