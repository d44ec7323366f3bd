/*
 * Feeds a list model with the controller's clipboard devices and lets the user remove one after a
 * confirmation. Timers started when the section is shown ask the controller for fresh devices; the
 * rows themselves are replaced only in the rebuild step. A removal passes through a pending entry,
 * which the confirmation's texts read and the answer clears before the revocation starts. The
 * requests run detached, so their results are handled in coroutines or through the controller's
 * announcements.
 */
#include "app/features/clipboard/clipboard_device_section_state.h"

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
    static const Logger instance(QStringLiteral("ClipboardDeviceSectionState"));
    return instance;
}

} // namespace

ClipboardDeviceSectionState::ClipboardDeviceSectionState(QObject* parent)
    : ClipboardScreenState(parent)
{
}

ClipboardDeviceSectionState::~ClipboardDeviceSectionState() = default;

// Counts the devices the controller reports as enabled, so the number can be lower than the number
// of rows.
QString ClipboardDeviceSectionState::countText() const
{
    return controller() ? texts().clipboardDevicesCount(controller()->enabledDeviceCount()) : QString();
}

bool ClipboardDeviceSectionState::canRemove() const
{
    return controller() && controller()->enabled() && !controller()->busy();
}

QString ClipboardDeviceSectionState::confirmationTitle() const
{
    return pendingRemoval_ ? texts().clipboardRemoveTitle(pendingRemoval_->name) : QString();
}

// Needs a controller. The rows are filled before changed() goes out, so bindings that read again
// on the signal find the new list.
void ClipboardDeviceSectionState::rebuild()
{
    const auto& clipboard = *controller();
    devices_.show(clipboard.devices(), clipboard.streamReady(), texts(), services()->clock().now(),
        QLocale(texts().localeName()));
    emit changed();
}

void ClipboardDeviceSectionState::shown()
{
    Clock& clock = services()->clock();
    // The list changes when the controller announces new devices: nothing waits for these.
    firstFrame_ = clock.schedule(std::chrono::milliseconds(0), [this] { refreshDevices(); });
    // With the interval at 300 seconds, refreshes start at about 0, 300 and 600 seconds after the
    // section is shown.
    refreshTimer_ = clock.schedule(
        kRefreshInterval, [this] { refreshDevices(); }, true);
}

// Stops further refreshes; one already started is detached and runs on.
void ClipboardDeviceSectionState::hidden()
{
    firstFrame_.reset();
    refreshTimer_.reset();
}

void ClipboardDeviceSectionState::refreshDevices()
{
    if (mounted())
        startDetached(controller()->refreshDevices(), logger(), QStringLiteral("Refreshing the devices failed: "));
}

// An open question is kept: a second request is ignored until the first is answered. An unknown or
// non-removable id asks nothing.
void ClipboardDeviceSectionState::requestRemove(const QString& deviceId)
{
    if (!canRemove() || pendingRemoval_)
        return;
    for (const ClipboardDeviceListModel::Entry& entry : devices_.entries()) {
        if (entry.deviceId == deviceId && entry.removable) {
            // The title is copied, so the question keeps its wording if the row changes or
            // disappears meanwhile.
            pendingRemoval_ = Removal { deviceId, entry.title };
            emit confirmationChanged();
            return;
        }
    }
}

void ClipboardDeviceSectionState::answerRemove(bool yes)
{
    if (!pendingRemoval_)
        return;
    // Taken out before the signal, so confirming() already reads false in its handlers and a
    // repeated answer finds nothing to act on.
    const Removal asked = *std::exchange(pendingRemoval_, std::nullopt);
    emit confirmationChanged();
    if (yes && mounted())
        startDetached(remove(asked.deviceId), logger(), QStringLiteral("Removing a device failed: "));
}

// The id is taken by value because the coroutine can outlive the caller's copy.
QCoro::Task<> ClipboardDeviceSectionState::remove(QString deviceId)
{
    QPointer<ClipboardDeviceSectionState> self(this);
    const bool revoked = co_await controller()->revokeDevice(std::move(deviceId));
    // This object may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self || !self->mounted())
        co_return;
    emit infoRequested(texts().clipboardTitle(),
        revoked ? texts().clipboardRemoved() : ClipboardUi::clipboardError(texts(), controller()->lastError()));
}

} // namespace tavlimo
