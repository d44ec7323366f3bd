/*
 * Connects the trusted-devices page with the store. While mounted, each list the store publishes
 * goes through show() into the list model, whose resets and row removals drive countChanged. A
 * removal takes two steps: a request fills confirmation_, and answerConfirmation() clears it and,
 * on a yes, starts a detached coroutine. After its await that coroutine touches the page only if
 * it still exists and is mounted.
 */
#include "app/features/trusted_devices/trusted_devices_screen_state.h"

#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("TrustedDevicesScreen"));
    return instance;
}

} // namespace

TrustedDevicesScreenState::TrustedDevicesScreenState(QObject* parent) : ScreenState(parent)
{
    // The confirmation's texts are composed on each read, so a signal is enough to refresh them;
    // the cards hold finished strings and have to be written again.
    connect(this, &ScreenState::textsChanged, this, [this] {
        emit confirmationChanged();
        if (mounted_)
            show(devices_.devices());
    });
    connect(&devices_, &QAbstractItemModel::modelReset, this, &TrustedDevicesScreenState::countChanged);
    connect(&devices_, &QAbstractItemModel::rowsRemoved, this, &TrustedDevicesScreenState::countChanged);
}

TrustedDevicesScreenState::~TrustedDevicesScreenState()
{
    // Ends the subscription while the members still exist; QObject's own clean-up would come after
    // devices_ is gone.
    unmount();
}

TrustedDeviceService& TrustedDevicesScreenState::store() const
{
    // Neither pointer is checked, so the services must be in place before mount() or a confirmed
    // removal.
    return *services()->parts().trustedDevices;
}

QString TrustedDevicesScreenState::confirmationTitle() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? texts().trustedDeviceRemoveAllTitle() : texts().trustedDeviceRemoveTitle();
}

QString TrustedDevicesScreenState::confirmationText() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? texts().trustedDeviceRemoveAllConfirm(confirmation_->count)
                                             : texts().trustedDeviceRemoveConfirm(confirmation_->deviceName);
}

QString TrustedDevicesScreenState::confirmationAction() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? texts().trustedDeviceRemoveAll() : texts().deleteText();
}

void TrustedDevicesScreenState::mount()
{
    // A second connection would show every published list twice, and subscription_ could end just
    // one of them.
    if (mounted_)
        return;
    mounted_ = true;
    // The first list is read directly, since the connection delivers only what is published after
    // it is made.
    reloadFromStore();
    subscription_ = connect(&store(), &TrustedDeviceService::trustedDevicesStream, this,
                            [this](const QList<TrustedDevice>& devices) {
                                if (mounted_)
                                    show(devices);
                            });
}

void TrustedDevicesScreenState::unmount()
{
    mounted_ = false;
    disconnect(subscription_);
}

void TrustedDevicesScreenState::show(const QList<TrustedDevice>& devices)
{
    devices_.setDevices(devices, texts(), services()->clock().now());
}

void TrustedDevicesScreenState::reloadFromStore()
{
    show(store().getTrustedDevices());
}

void TrustedDevicesScreenState::requestRemove(const QString& deviceId)
{
    const std::optional<TrustedDevice> device = devices_.device(deviceId);
    // The card may have left the list since the swipe; the request then ends as cancelled without
    // a question.
    if (!device) {
        emit removalCancelled(deviceId);
        return;
    }
    confirmation_ = Confirmation{deviceId, device->deviceName(), 0};
    emit confirmationChanged();
}

void TrustedDevicesScreenState::requestRemoveAll()
{
    if (empty())
        return;
    // The question keeps the number it was asked with, whatever the store publishes meanwhile.
    confirmation_ = Confirmation{QString(), QString(), devices_.rowCount()};
    emit confirmationChanged();
}

void TrustedDevicesScreenState::answerConfirmation(bool yes)
{
    if (!confirmation_)
        return;
    // The question is copied and cleared before any signal goes out, so a handler sees it closed
    // and may ask a new one, and a second answer finds nothing to act on.
    const Confirmation asked = *confirmation_;
    confirmation_.reset();
    emit confirmationChanged();
    if (asked.deviceId.isEmpty()) {
        if (yes)
            startDetached(removeAll(), logger(), QStringLiteral("Failed to revoke all trusts: "));
        return;
    }
    if (!yes) {
        emit removalCancelled(asked.deviceId);
        return;
    }
    // The card goes before the store has answered; if the store fails, reportFailure() brings it
    // back by reloading.
    devices_.remove(asked.deviceId);
    startDetached(removeOne(asked.deviceId), logger(), QStringLiteral("Failed to remove trust: "));
}

// The id is taken by value because the coroutine outlives the caller's local copy of the question.
QCoro::Task<> TrustedDevicesScreenState::removeOne(QString deviceId)
{
    QPointer<TrustedDevicesScreenState> self(this);
    const bool removed = co_await store().removeTrust(deviceId);
    // self is tested first: mounted_ is a member and cannot be read once the object is destroyed.
    if (!self || !mounted_)
        co_return;
    if (removed) {
        emit noticeRequested(texts().trustedDeviceRemoveDone());
        co_return;
    }
    reportFailure();
}

QCoro::Task<> TrustedDevicesScreenState::removeAll()
{
    QPointer<TrustedDevicesScreenState> self(this);
    TrustedDeviceService& trusts = store();
    co_await trusts.revokeAllTrusts();
    if (!self || !mounted_)
        co_return;
    // The store swallows its own failures: only an empty store afterwards means it was done.
    if (trusts.getTrustedDevices().isEmpty()) {
        emit noticeRequested(texts().trustedDeviceRemoveAllDone());
        co_return;
    }
    reportFailure();
}

void TrustedDevicesScreenState::reportFailure()
{
    // Reloading first means the alert appears over the store's actual list.
    reloadFromStore();
    emit alertRequested(texts().error(), texts().errorOccurred(), texts().ok());
}

void TrustedDevicesScreenState::explainNeedsRepair()
{
    emit alertRequested(texts().trustedDeviceNeedsRepairTitle(), texts().trustedDeviceNeedsRepairDetail(), texts().ok());
}

} // namespace tavlimo
