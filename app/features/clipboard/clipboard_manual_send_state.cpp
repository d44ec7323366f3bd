/*
 * Holds one text or one PNG on a page until it is handed to the controller, and wipes the bytes it
 * gives up. A picked file travels from the system's dialog through a worker thread into picked_,
 * which makes the text read-only and takes precedence over it when sending. Both coroutines can
 * outlive the page, so after a wait they check a QPointer before touching members. sending_ bars a
 * second send, a new choice and the removal of the image while a send is under way.
 */
#include "app/features/clipboard/clipboard_manual_send_state.h"

#include "app/core/platform/file_dialogs.h"
#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/secret_bytes.h"
#include "app/features/common/screen_services.h"

#include <QFile>
#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardManualSendState"));
    return instance;
}

// The whole file, none when it is over the limit or cannot be read. The screen does not look
// into it: the controller checks the image when it is sent. At most one byte over the limit is
// ever read, also when the file grows after it was chosen.
std::optional<QByteArray> readPng(const QString& path)
{
    // A missing file reports size 0 and passes the first test, so it is open() that turns it away.
    QFile file(path);
    if (file.size() > ClipboardManualSendState::kMaxImageBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The extra byte tells a file of exactly 19,998,976 bytes, which is kept, from one that has
    // grown: that one yields 19,998,977 bytes and is refused.
    QByteArray bytes = file.read(ClipboardManualSendState::kMaxImageBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > ClipboardManualSendState::kMaxImageBytes) {
        wipeBytes(bytes);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

ClipboardManualSendState::~ClipboardManualSendState()
{
    wipeText(text_);
    dropImage();
}

bool ClipboardManualSendState::accountBound() const { return controller() && controller()->accountId().has_value(); }

// The comparison comes after the cut, so text that differs only beyond the limit changes nothing.
// For example, 262,145 units with a high surrogate at index 262,143 are first cut to 262,144 and
// then to 262,143.
void ClipboardManualSendState::setText(const QString& text)
{
    QString kept = text.left(kMaxTextLength);
    // A cut between the two halves of a character would leave half of it.
    if (kept.size() == kMaxTextLength && kept.back().isHighSurrogate())
        kept.chop(1);
    if (kept == text_)
        return;
    wipeText(text_);
    text_ = std::move(kept);
    emit changed();
}

// Without an account, what was typed and picked is wiped before changed() goes out, so listeners
// read the emptied state.
void ClipboardManualSendState::rebuild()
{
    if (!accountBound()) {
        wipeText(text_);
        text_.clear();
        dropImage();
    }
    emit changed();
}

// These checks are what lets choose() dereference services and fileDialogs without testing them
// again.
void ClipboardManualSendState::choosePng()
{
    if (!sending_ && services() && services()->parts().fileDialogs)
        startDetached(choose(), logger(), QStringLiteral("Choosing a PNG failed: "));
}

QCoro::Task<> ClipboardManualSendState::choose()
{
    QPointer<ClipboardManualSendState> self(this);
    FileDialogs& dialogs = *services()->parts().fileDialogs;
    FileTypeGroup png { QStringLiteral("PNG"), { QStringLiteral("png") } };
    std::optional<QString> path;
    bool failed = false;
    try {
        QCoro::Task<std::optional<QString>> asking = dialogs.openFile(std::move(png));
        path = co_await std::move(asking);
    } catch (const std::exception&) {
        failed = true;
    }
    // No path without a failure means the user cancelled: the earlier image and the tooLarge_ mark
    // stay as they were. A failed dialog goes on with no bytes and ends up marked like an
    // unreadable file.
    if (!self || !self->mounted() || (!failed && !path))
        co_return;
    std::optional<QByteArray> bytes;
    if (!failed) {
        // The path is copied into the lambda, so the worker never touches this object, which may
        // be gone before the read ends.
        QFuture<std::optional<QByteArray>> reading = runInWorker([file = *path] { return readPng(file); });
        bytes = co_await reading;
    }
    // The page may have closed during the read; the bytes then have no owner left to wipe them, so
    // it is done here.
    if (!self || !self->mounted()) {
        if (bytes)
            wipeBytes(*bytes);
        co_return;
    }
    // A refused file leaves an image picked earlier in place.
    if (!bytes) {
        tooLarge_ = true;
        emit changed();
        co_return;
    }
    dropImage();
    picked_ = std::move(bytes);
    tooLarge_ = false;
    emit changed();
}

void ClipboardManualSendState::cancelImage()
{
    if (sending_ || !picked_)
        return;
    dropImage();
    emit changed();
}

// Wipes before the reset, which would otherwise free the memory with the image still in it. It
// emits nothing; callers that change what the page shows emit changed() themselves.
void ClipboardManualSendState::dropImage()
{
    if (picked_)
        wipeBytes(*picked_);
    picked_.reset();
}

void ClipboardManualSendState::send()
{
    if (canSend() && controller())
        startDetached(sendPicked(), logger(), QStringLiteral("Sending by hand failed: "));
}

QCoro::Task<> ClipboardManualSendState::sendPicked()
{
    QPointer<ClipboardManualSendState> self(this);
    // QCoro tasks run at once up to their first suspension, so this is set before send() returns
    // and a second tap fails canSend().
    sending_ = true;
    emit changed();
    // The text goes as typed, blanks included.
    QCoro::Task<bool> operation = picked_ ? controller()->sendImage(*picked_) : controller()->sendText(text_);
    co_await clipboardAction(std::move(operation));
    if (!self || !self->mounted())
        co_return;
    sending_ = false;
    emit changed();
    if (!controller()->lastError())
        emit sent();
}

} // namespace tavlimo
