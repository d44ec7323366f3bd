/*
 * Keeps a tile's picture in step with whether its record may be seen. mount() subscribes to the
 * controller and the app's lifecycle; their notices, and a new event id, lead to follow(), which
 * loads or releases the picture and then emits changed(). subscription_ doubles as the mark of
 * being mounted, so an id set earlier loads nothing until mount().
 */
#include "app/features/clipboard/clipboard_record_image_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

namespace {

// Inactive still shows the window (a dialog of the system over it, a switch of focus).
bool isForeground(runtime::AppLifecycleState state)
{
    return state == runtime::AppLifecycleState::Resumed || state == runtime::AppLifecycleState::Inactive;
}

} // namespace

ClipboardRecordImageState::ClipboardRecordImageState(QObject* parent) : ScreenState(parent)
{
    // Properties such as placeholderText and canOpen read the services and texts, so a change of
    // either must refresh them.
    connect(this, &ScreenState::servicesChanged, this, &ClipboardRecordImageState::changed);
    connect(this, &ScreenState::textsChanged, this, &ClipboardRecordImageState::changed);
}

ClipboardRecordImageState::~ClipboardRecordImageState()
{
    // The lifecycle holds a plain pointer to this observer, which must be removed before the
    // object goes.
    unmount();
}

void ClipboardRecordImageState::setEventId(const QString& eventId)
{
    if (eventId_ == eventId)
        return;
    // The held picture belongs to the old record; it has to go first, because follow() loads
    // nothing while bytes are held.
    shown_.release();
    eventId_ = eventId;
    emit eventIdChanged();
    if (subscription_)
        follow();
}

clipboard::ClipboardController* ClipboardRecordImageState::controller() const
{
    return services() ? services()->parts().clipboard : nullptr;
}

bool ClipboardRecordImageState::mayBeSeen() const
{
    const clipboard::ClipboardController* clipboard = controller();
    if (!foreground_ || !clipboard || !clipboard->historyVisible())
        return false;
    const auto& history = clipboard->history();
    return std::any_of(history.begin(), history.end(), [this](const auto& line) { return line.id == eventId_; });
}

bool ClipboardRecordImageState::unavailable() const
{
    return controller() && controller()->imageUnavailable(eventId_);
}

bool ClipboardRecordImageState::loading() const
{
    const clipboard::ClipboardController* clipboard = controller();
    return clipboard && !unavailable() && clipboard->enabled() && clipboard->receive() && clipboard->image();
}

QString ClipboardRecordImageState::placeholderText() const
{
    // An unavailable image is tested first, so the expired text wins over the loading one.
    if (unavailable())
        return texts().clipboardImageExpired();
    return loading() ? texts().clipboardImageLoading() : texts().clipboardImage();
}

bool ClipboardRecordImageState::canOpen() const
{
    // A picture already held can be opened even when sync is off.
    if (hasPicture())
        return true;
    return controller() && controller()->enabled() && !unavailable();
}

void ClipboardRecordImageState::mount()
{
    // A second call does nothing, so there is never a double subscription. Without a controller it
    // does nothing either, and it must be called again once there is one.
    if (subscription_ || !controller())
        return;
    subscription_ = connect(controller(), &clipboard::ClipboardController::changed, this, &ClipboardRecordImageState::follow);
    lifecycle_ = services()->parts().lifecycle;
    if (lifecycle_)
        lifecycle_->addObserver(this);
    follow();
}

void ClipboardRecordImageState::unmount()
{
    QObject::disconnect(subscription_);
    // Clearing the connection lets a later mount() subscribe again.
    subscription_ = {};
    if (lifecycle_)
        lifecycle_->removeObserver(this);
    lifecycle_ = nullptr;
    shown_.release();
}

void ClipboardRecordImageState::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    foreground_ = isForeground(state);
    follow();
}

void ClipboardRecordImageState::follow()
{
    if (!mayBeSeen()) {
        // Held bytes are not loaded again, which spares a decode on each controller change. When
        // the cache has nothing, the next change tries again.
        shown_.release();
    } else if (!shown_.holdsBytes()) {
        // The local cache answers at once; fetching a missing image is the controller's work.
        if (std::optional<QByteArray> bytes = controller()->localImage(eventId_))
            shown_.hold(std::move(*bytes), decodeWidth);
    }
    emit changed();
}

} // namespace tavlimo
