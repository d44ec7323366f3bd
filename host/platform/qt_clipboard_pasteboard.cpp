#include "host/platform/qt_clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

#include <utility>

namespace tavlimo::host {

namespace {

// The X targets of plain text, which Qt offers and reads as "text/plain".
const QSet<QString> kTextTargets = {QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT"),
                                    QStringLiteral("COMPOUND_TEXT"), QStringLiteral("text/plain;charset=utf-8"),
                                    QStringLiteral("text/plain")};
// X's own image targets, which Qt reads as images.
const QSet<QString> kImageTargets = {QStringLiteral("PIXMAP"), QStringLiteral("BITMAP")};

} // namespace

QtClipboardPasteboard::QtClipboardPasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , onX11_(QGuiApplication::platformName() == u"xcb")
{
    if (onX11_) {
        owner_ = X11ClipboardOwner::connect();
        if (!owner_)
            qWarning("tavlimo: the X server does not tell the clipboard's owner (no XFixes): nothing is read from it");
        return;
    }
    connect(clipboard_, &QClipboard::dataChanged, this, &QtClipboardPasteboard::onChanged);
}

void QtClipboardPasteboard::onChanged()
{
    // Our own write was counted when it was made; Qt reports it again as an ownership change.
    if (changing_ || clipboard_->ownsClipboard())
        return;
    ++changeCount_;
}

qint64 QtClipboardPasteboard::changeCount() const
{
    if (owner_)
        if (const std::optional<X11ClipboardOwner::State> state = owner_->sync())
            changeCount_ = static_cast<qint64>(state->changes);
    return changeCount_;
}

QStringList QtClipboardPasteboard::typesOf(const QStringList& targets)
{
    QStringList types;
    for (const QString& target : targets) {
        const QString type = kTextTargets.contains(target)    ? kTextType
                             : kImageTargets.contains(target) ? QStringLiteral("image/x-xpixmap")
                                                              : target;
        if (!types.contains(type))
            types.append(type);
    }
    return types;
}

std::optional<QStringList> QtClipboardPasteboard::types() const
{
    // Content this process holds is Qt's own and names its types itself; asking the X server
    // would wait for an answer that only this thread could give.
    if (onX11_ && !clipboard_->ownsClipboard()) {
        // What Qt remembers may be an earlier owner's: the current owner names its types afresh.
        const std::optional<QStringList> targets = owner_ ? owner_->targets(kTargetsWait) : std::nullopt;
        if (!targets || targets->isEmpty())
            return std::nullopt;
        return typesOf(*targets);
    }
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
    // On X11 Qt has given up the selection by now (it waits for the server to confirm), so the
    // change is among those the server reports.
    if (onX11_)
        return changeCount();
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
    if (onX11_)
        changeCount();
    else
        ++changeCount_;
    return clipboard_->ownsClipboard();
}

} // namespace tavlimo::host
