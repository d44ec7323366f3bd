/*
 * Loads one clipboard image for display and discards it as soon as the conditions it was opened
 * under no longer hold. The calls go in order: opening records the binding and starts observing,
 * loading fetches the bytes, closing undoes both. Controller changes and lifecycle changes can
 * invalidate the viewer at any point between. A generation counter ties these paths together,
 * letting a fetch that ends late see that its result is no longer wanted.
 */
#include "app/features/clipboard/clipboard_image_viewer_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/secret_bytes.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardImageViewer"));
    return instance;
}

} // namespace

ClipboardImageViewerState::ClipboardImageViewerState(QObject* parent) : ClipboardRecordsState(parent) {}

ClipboardImageViewerState::~ClipboardImageViewerState()
{
    close();
}

void ClipboardImageViewerState::setEventId(const QString& eventId)
{
    // A viewer shows the one record it was opened for.
    if (opened_ || eventId_ == eventId)
        return;
    eventId_ = eventId;
    emit eventIdChanged();
}

// Looks the record up on each read, so the title becomes empty once the record leaves the history.
QString ClipboardImageViewerState::title() const
{
    const clipboard::ClipboardController* clipboard = controller();
    if (!clipboard)
        return {};
    for (const auto& line : clipboard->history())
        if (line.id == eventId_)
            return ClipboardUi::clipboardWhen(texts(), line.createdAt, services()->clock().now(), QLocale(texts().localeName()));
    return {};
}

// Invalidation is tested before the other causes, since it also releases the bytes and would
// otherwise pass for an expired image or a controller error.
QString ClipboardImageViewerState::message() const
{
    if (loading_ || (hasPicture() && !invalidated_))
        return {};
    const clipboard::ClipboardController* clipboard = controller();
    if (!clipboard)
        return {};
    if (invalidated_)
        return ClipboardUi::clipboardStatus(texts(), *clipboard);
    if (shown_.holdsBytes())
        return texts().clipboardErrorUnknown(); // bytes that are no picture
    if (clipboard->imageUnavailable(eventId_))
        return texts().clipboardImageExpired();
    return ClipboardUi::clipboardError(texts(), clipboard->lastError());
}

// Asks for bytes, not for a picture, so data that cannot be displayed can still be copied.
bool ClipboardImageViewerState::copyEnabled() const
{
    return canCopy() && shown_.holdsBytes() && !invalidated_;
}

// Compares the controller's present identity with the one open() recorded, and requires the record
// to be still in the history as an image.
bool ClipboardImageViewerState::authorized() const
{
    const clipboard::ClipboardController* clipboard = controller();
    if (!clipboard || !clipboard->historyVisible() || clipboard->accountId() != accountId_ ||
        clipboard->deviceId() != deviceId_ || clipboard->origin() != origin_)
        return false;
    const auto& history = clipboard->history();
    return std::any_of(history.begin(), history.end(),
                       [this](const auto& line) { return line.id == eventId_ && line.contentType == u"image"; });
}

void ClipboardImageViewerState::open()
{
    const clipboard::ClipboardController* clipboard = controller();
    if (opened_ || !clipboard)
        return;
    opened_ = true;
    // The binding is recorded before mount(), because rebuild() judges every update against it.
    accountId_ = clipboard->accountId();
    deviceId_ = clipboard->deviceId();
    origin_ = clipboard->origin();
    lifecycle_ = services()->parts().lifecycle;
    if (lifecycle_)
        lifecycle_->addObserver(this);
    mount();
}

// Does nothing when not open, so the destructor can call it after an explicit close. The
// invalidated mark stays set: opening this object again does not make it load.
void ClipboardImageViewerState::close()
{
    if (!opened_)
        return;
    unmount();
    if (lifecycle_)
        lifecycle_->removeObserver(this);
    lifecycle_ = nullptr;
    invalidate();
    opened_ = false;
}

// The mark set here is not lifted when a later update would pass the check again.
void ClipboardImageViewerState::rebuild()
{
    if (!authorized())
        invalidate();
    emit changed();
}

void ClipboardImageViewerState::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    // Every state but Resumed invalidates, including one in which the window merely loses focus.
    if (state == runtime::AppLifecycleState::Resumed)
        return;
    invalidate();
    emit changed();
}

// Raising the counter disowns a fetch under way: one started as generation 1 finds 2 on its return
// and wipes its bytes. Loading ends here too, so message() can give the reason.
void ClipboardImageViewerState::invalidate()
{
    ++generation_;
    invalidated_ = true;
    loading_ = false;
    shown_.release();
}

void ClipboardImageViewerState::load()
{
    if (!opened_)
        return;
    // The signal is needed here because no fetch follows that would announce the end of loading.
    if (!authorized() || invalidated_) {
        invalidate();
        emit changed();
        return;
    }
    startDetached(loadPicture(), logger(), QStringLiteral("Loading an image failed: "));
}

QCoro::Task<> ClipboardImageViewerState::loadPicture()
{
    QPointer<ClipboardImageViewerState> self(this);
    const quint64 generation = ++generation_;
    clipboard::ClipboardController* clipboard = controller();
    std::optional<QByteArray> bytes;
    try {
        // A local copy is used if there is one; only otherwise does the coroutine wait for the
        // controller to fetch the image.
        bytes = clipboard->localImage(eventId_);
        if (!bytes)
            bytes = co_await clipboard->previewImage(eventId_);
    } catch (...) {
        if (bytes)
            wipeBytes(*bytes);
        // Only the latest load may end the loading state; an older one that fails must not touch
        // it.
        if (self && generation_ == generation) {
            loading_ = false;
            emit changed();
        }
        co_return;
    }
    if (!self || generation_ != generation || invalidated_ || !authorized()) {
        // Invalidated, reloaded or closed meanwhile: the bytes go unseen.
        if (bytes)
            wipeBytes(*bytes);
        co_return;
    }
    // Without bytes nothing is held, and message() explains why once loading_ is false.
    if (bytes)
        shown_.hold(std::move(*bytes));
    loading_ = false;
    emit changed();
}

} // namespace tavlimo
