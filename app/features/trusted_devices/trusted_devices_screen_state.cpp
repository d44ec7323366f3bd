#include "app/features/trusted_devices/trusted_devices_screen_state.h"

#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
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

TrustedDevicesScreenState::TrustedDevicesScreenState(QObject* parent) : QObject(parent)
{
    connect(&devices_, &QAbstractItemModel::modelReset, this, &TrustedDevicesScreenState::countChanged);
    connect(&devices_, &QAbstractItemModel::rowsRemoved, this, &TrustedDevicesScreenState::countChanged);
}

TrustedDevicesScreenState::~TrustedDevicesScreenState()
{
    unmount();
}

void TrustedDevicesScreenState::setCollaborators(Collaborators collaborators)
{
    collaborators_ = collaborators;
}

void TrustedDevicesScreenState::setTexts(const AppLocalizations* texts)
{
    if (texts_ == texts)
        return;
    texts_ = texts;
    emit textsChanged();
    emit confirmationChanged();
    if (mounted_)
        show(devices_.devices());
}

const AppLocalizations& TrustedDevicesScreenState::table() const
{
    return texts_ ? *texts_ : AppLocalizations::lookup(u"en");
}

QString TrustedDevicesScreenState::confirmationTitle() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? table().trustedDeviceRemoveAllTitle() : table().trustedDeviceRemoveTitle();
}

QString TrustedDevicesScreenState::confirmationText() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? table().trustedDeviceRemoveAllConfirm(confirmation_->count)
                                             : table().trustedDeviceRemoveConfirm(confirmation_->deviceName);
}

QString TrustedDevicesScreenState::confirmationAction() const
{
    if (!confirmation_)
        return {};
    return confirmation_->deviceId.isEmpty() ? table().trustedDeviceRemoveAll() : table().deleteText();
}

void TrustedDevicesScreenState::mount()
{
    if (mounted_)
        return;
    mounted_ = true;
    reloadFromStore();
    subscription_ = connect(collaborators_.trustedDevices, &TrustedDeviceService::trustedDevicesStream, this,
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
    devices_.setDevices(devices, table(), collaborators_.clock->now());
}

void TrustedDevicesScreenState::reloadFromStore()
{
    show(collaborators_.trustedDevices->getTrustedDevices());
}

void TrustedDevicesScreenState::requestRemove(const QString& deviceId)
{
    const std::optional<TrustedDevice> device = devices_.device(deviceId);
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
    devices_.remove(asked.deviceId);
    startDetached(removeOne(asked.deviceId), logger(), QStringLiteral("Failed to remove trust: "));
}

QCoro::Task<> TrustedDevicesScreenState::removeOne(QString deviceId)
{
    QPointer<TrustedDevicesScreenState> self(this);
    const bool removed = co_await collaborators_.trustedDevices->removeTrust(deviceId);
    if (!self || !mounted_)
        co_return;
    if (removed) {
        emit noticeRequested(table().trustedDeviceRemoveDone());
        co_return;
    }
    reportFailure();
}

QCoro::Task<> TrustedDevicesScreenState::removeAll()
{
    QPointer<TrustedDevicesScreenState> self(this);
    TrustedDeviceService* store = collaborators_.trustedDevices;
    co_await store->revokeAllTrusts();
    if (!self || !mounted_)
        co_return;
    // The store swallows its own failures: only an empty store afterwards means it was done.
    if (store->getTrustedDevices().isEmpty()) {
        emit noticeRequested(table().trustedDeviceRemoveAllDone());
        co_return;
    }
    reportFailure();
}

void TrustedDevicesScreenState::reportFailure()
{
    reloadFromStore();
    emit alertRequested(table().error(), table().errorOccurred(), table().ok());
}

void TrustedDevicesScreenState::explainNeedsRepair()
{
    emit alertRequested(table().trustedDeviceNeedsRepairTitle(), table().trustedDeviceNeedsRepairDetail(), table().ok());
}

} // namespace tavlimo
