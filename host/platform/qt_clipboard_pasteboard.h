#pragma once

#include "host/platform/clipboard_pasteboard.h"
#include "host/platform/x11_clipboard_owner.h"

#include <QObject>

#include <chrono>
#include <memory>

class QClipboard;

namespace tavlimo::host {

// The desktop's clipboard (the X11 CLIPBOARD selection) through QClipboard. X11 keeps no change
// counter: on X11 this one counts what the X server reports of the selection's owner (every new
// owner or new time of taking it, the own writes included), asking the server each time, so that
// a change while content is read is seen before the content is handed on. The types come from
// the owner itself at each read, never from what Qt remembers of an earlier owner; without the
// server's account of the owner nothing is read at all. Off X11 (the offscreen platform of tests)
// it counts the changes Qt reports. Linux asks no permission to read.
class QtClipboardPasteboard final : public QObject, public ClipboardPasteboard {
    Q_OBJECT
public:
    // How long the owner has to name its types.
    static constexpr std::chrono::milliseconds kTargetsWait {1000};

    explicit QtClipboardPasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    qint64 changeCount() const override;
    std::optional<QStringList> types() const override;
    bool automaticReadAllowed() const override { return true; }
    bool permissionNeedsPrompt() const override { return false; }
    std::optional<QString> string(const QString& type) const override;
    std::optional<QByteArray> data(const QString& type) const override;
    qint64 prepareForNewContents() override;
    bool writeItem(const ClipboardPasteboardItem& item) override;

private:
    void onChanged();
    // The X names of the owner's targets as the types of this interface.
    static QStringList typesOf(const QStringList& targets);

    QClipboard* clipboard_;
    bool onX11_ = false;
    std::unique_ptr<X11ClipboardOwner> owner_;
    mutable qint64 changeCount_ = 0;
    bool changing_ = false;
};

} // namespace tavlimo::host
