/*
 * Works out from the controller's notice list what the security banner shows, and carries out its
 * two actions. notice() picks the entry afresh on each read, and the texts, visibility and
 * canRemove() are derived from it, so nothing is cached and changed tells the view to read again.
 * acknowledge() and remove() start detached coroutines that await the controller and report back
 * through infoRequested.
 */
#include "app/features/clipboard/clipboard_security_banner_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardSecurityBanner"));
    return instance;
}

} // namespace

ClipboardSecurityBannerState::ClipboardSecurityBannerState(QObject* parent) : ScreenState(parent)
{
    connect(this, &ScreenState::servicesChanged, this, &ClipboardSecurityBannerState::changed);
    connect(this, &ScreenState::textsChanged, this, &ClipboardSecurityBannerState::changed);
}

ClipboardSecurityBannerState::~ClipboardSecurityBannerState()
{
    unmount();
}

clipboard::ClipboardController* ClipboardSecurityBannerState::controller() const
{
    return services() ? services()->parts().clipboard : nullptr;
}

void ClipboardSecurityBannerState::mount()
{
    // Without a controller nothing is subscribed, so a later mount() can still take effect once
    // the services are there.
    if (subscription_ || !controller())
        return;
    subscription_ = connect(controller(), &clipboard::ClipboardController::changed, this,
                            &ClipboardSecurityBannerState::changed);
    emit changed();
}

void ClipboardSecurityBannerState::unmount()
{
    // Disconnecting an empty connection does nothing, so this may run without a mount(), and again
    // from the destructor.
    QObject::disconnect(subscription_);
    subscription_ = {};
}

const clipboard::ClipboardSecurityNotice* ClipboardSecurityBannerState::notice() const
{
    const clipboard::ClipboardController* clipboard = controller();
    if (!clipboard || !clipboard->accountId())
        return nullptr;
    // The list is kept oldest first: the notice that has waited longest shows.
    for (const clipboard::ClipboardSecurityNotice& notice : clipboard->notices())
        if (!notice.acknowledged)
            return &notice;
    return nullptr;
}

bool ClipboardSecurityBannerState::shown() const
{
    return notice() != nullptr;
}

QString ClipboardSecurityBannerState::message() const
{
    const auto* shownNotice = notice();
    // A non-null notice implies a controller, since notice() finds it through one.
    return shownNotice ? ClipboardUi::clipboardNoticeMessage(texts(), *shownNotice, controller()->devices()) : QString();
}

QString ClipboardSecurityBannerState::deviceName() const
{
    const auto* shownNotice = notice();
    return shownNotice ? ClipboardUi::clipboardNoticeDeviceName(texts(), *shownNotice, controller()->devices()) : QString();
}

QString ClipboardSecurityBannerState::detectedWhen() const
{
    const auto* shownNotice = notice();
    if (!shownNotice)
        return {};
    return ClipboardUi::clipboardWhen(texts(), shownNotice->detectedAt, services()->clock().now(),
                                      QLocale(texts().localeName()));
}

bool ClipboardSecurityBannerState::canRemove() const
{
    const auto* shownNotice = notice();
    const clipboard::ClipboardController* clipboard = controller();
    if (!shownNotice || shownNotice->kind != QLatin1String("device_enabled") || !clipboard->enabled())
        return false;
    if (shownNotice->deviceId == clipboard->deviceId())
        return false;
    // The notice records a past event, so the current list decides: for a notice about device A,
    // an entry A with status enabled gives true, while A missing or in another status gives false.
    const auto& devices = clipboard->devices();
    return std::any_of(devices.begin(), devices.end(), [&](const clipboard::ClipboardDeviceView& device) {
        return device.deviceId == shownNotice->deviceId && device.status == QLatin1String("enabled");
    });
}

QString ClipboardSecurityBannerState::removeTitle() const
{
    return texts().clipboardRemoveTitle(deviceName());
}

bool ClipboardSecurityBannerState::busy() const
{
    return controller() && controller()->busy();
}

void ClipboardSecurityBannerState::acknowledge()
{
    const auto* shownNotice = notice();
    if (!shownNotice || busy())
        return;
    // The key goes in by value and lives in the coroutine's frame, so it does not depend on the
    // notice staying in the list while the call is suspended.
    startDetached(acknowledgeNotice(shownNotice->key), logger(), QStringLiteral("Acknowledging a notice failed: "));
}

QCoro::Task<> ClipboardSecurityBannerState::acknowledgeNotice(QString key)
{
    QPointer<ClipboardSecurityBannerState> self(this);
    bool raised = false;
    try {
        co_await controller()->acknowledgeNotice(std::move(key));
    } catch (...) {
        raised = true;
    }
    // Only a raise is told to the user; a normal finish stays silent, unlike in revoke(), which
    // reports success too.
    if (raised && self)
        emit infoRequested(texts().clipboardTitle(), ClipboardUi::clipboardError(texts(), controller()->lastError()));
}

void ClipboardSecurityBannerState::remove()
{
    // Checked again at the time of the call, since the list may have changed while the
    // confirmation was open; true also means that notice() below is not null.
    if (!canRemove() || busy())
        return;
    startDetached(revoke(notice()->deviceId), logger(), QStringLiteral("Removing a device failed: "));
}

QCoro::Task<> ClipboardSecurityBannerState::revoke(QString deviceId)
{
    QPointer<ClipboardSecurityBannerState> self(this);
    // Stays false when the call raises, so a raise and a plain false answer end in the same error
    // text.
    bool revoked = false;
    try {
        revoked = co_await controller()->revokeDevice(std::move(deviceId));
    } catch (...) {
    }
    // The banner may have been destroyed during the await; its members must not be touched then.
    if (!self)
        co_return;
    emit infoRequested(texts().clipboardTitle(), revoked ? texts().clipboardRemoved()
                                                         : ClipboardUi::clipboardError(texts(), controller()->lastError()));
}

} // namespace tavlimo
