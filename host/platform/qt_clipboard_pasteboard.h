#pragma once

#include "host/platform/clipboard_pasteboard.h"

#include <QObject>

class QClipboard;

namespace tavlimo::host {

// The desktop's clipboard (the X11 CLIPBOARD selection) through QClipboard. X11 keeps no change
// counter, so this one counts the changes Qt reports (another application taking the clipboard)
// and the changes it makes itself; its own writes are counted once, when they are made, not again
// when the notice of the new ownership comes back. Linux asks no permission to read.
class QtClipboardPasteboard final : public QObject, public ClipboardPasteboard {
    Q_OBJECT
public:
    explicit QtClipboardPasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    qint64 changeCount() const override { return changeCount_; }
    std::optional<QStringList> types() const override;
    bool automaticReadAllowed() const override { return true; }
    bool permissionNeedsPrompt() const override { return false; }
    std::optional<QString> string(const QString& type) const override;
    std::optional<QByteArray> data(const QString& type) const override;
    qint64 prepareForNewContents() override;
    bool writeItem(const ClipboardPasteboardItem& item) override;

private:
    void onChanged();

    QClipboard* clipboard_;
    qint64 changeCount_ = 0;
    bool changing_ = false;
};

} // namespace tavlimo::host
