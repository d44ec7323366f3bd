/*
 * Turns trusted-device records into rows for a view. Records and their finished texts sit in two
 * parallel lists, devices_ and cards_, matched by row number, so a change to one must be made to
 * the other. setDevices() writes the texts through cardFor() and formatDate(), and data() just
 * reads them back, so an age such as "5m ago" stands still until the next setDevices().
 */
#include "app/features/trusted_devices/trusted_device_list_model.h"

#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/l10n/app_localizations.h"

#include <QHash>

namespace tavlimo {

int TrustedDeviceListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(devices_.size());
}

QHash<int, QByteArray> TrustedDeviceListModel::roleNames() const
{
    return {{DeviceIdRole, "deviceId"},       {DeviceNameRole, "deviceName"}, {IconRole, "deviceIcon"},
            {FingerprintRole, "fingerprint"}, {DetailRole, "detail"},         {PairedRole, "paired"},
            {LastSeenRole, "lastSeen"},       {NeedsRepairRole, "needsRepair"}, {TellApartRole, "tellApart"}};
}

QVariant TrustedDeviceListModel::data(const QModelIndex& index, int role) const
{
    // isValid() already rules out negative rows; the upper bound catches an index kept from a
    // longer list.
    if (!index.isValid() || index.row() >= devices_.size())
        return {};
    const TrustedDevice& device = devices_[index.row()];
    const Card& card = cards_[index.row()];
    switch (role) {
    case DeviceIdRole:
        return device.deviceId();
    case DeviceNameRole:
        return device.deviceName();
    case IconRole:
        return device.deviceIcon();
    case FingerprintRole:
        return device.shortFingerprint();
    case DetailRole:
        return card.detail;
    case PairedRole:
        return card.paired;
    case LastSeenRole:
        return card.lastSeen;
    case NeedsRepairRole:
        return !device.canProveIdentity();
    case TellApartRole:
        return card.tellApart;
    default:
        return {};
    }
}

void TrustedDeviceListModel::setDevices(const QList<TrustedDevice>& devices, const AppLocalizations& texts,
                                        const QDateTime& now)
{
    // Names are counted in a pass of their own because the first card must already know of a
    // namesake further down: for Mac, Phone, Mac the counts are 2 and 1, and both Mac cards get a
    // tell-apart line.
    QHash<QString, int> namesakes;
    for (const TrustedDevice& device : devices)
        ++namesakes[device.deviceName()];
    beginResetModel();
    // The argument may be this model's own list, as when the texts are rewritten in another
    // language; assigning it to itself leaves it intact.
    devices_ = devices;
    cards_.clear();
    for (const TrustedDevice& device : devices_)
        cards_.append(cardFor(device, namesakes.value(device.deviceName()) > 1, texts, now));
    endResetModel();
}

bool TrustedDeviceListModel::remove(const QString& deviceId)
{
    for (int row = 0; row < devices_.size(); ++row) {
        if (devices_[row].deviceId() != deviceId)
            continue;
        // Views must hear of the removal before the lists shrink, and both lists lose the same row
        // so that later rows stay paired.
        beginRemoveRows({}, row, row);
        devices_.removeAt(row);
        cards_.removeAt(row);
        endRemoveRows();
        return true;
    }
    return false;
}

std::optional<TrustedDevice> TrustedDeviceListModel::device(const QString& deviceId) const
{
    for (const TrustedDevice& device : devices_)
        if (device.deviceId() == deviceId)
            return device;
    return std::nullopt;
}

TrustedDeviceListModel::Card TrustedDeviceListModel::cardFor(const TrustedDevice& device, bool sharedName,
                                                             const AppLocalizations& texts, const QDateTime& now)
{
    Card card;
    const QString source = device.isAccountTrusted() ? texts.trustedDeviceSourceAccount() : texts.trustedDeviceSourceCode();
    card.detail = device.deviceType() + QStringLiteral(" · ") + source;
    card.paired = texts.trustedDevicePairedAt(formatDate(texts, device.trustedAt(), now));
    if (device.lastIpAddress() && !device.lastIpAddress()->isEmpty())
        card.paired += QStringLiteral(" · ") + texts.trustedDeviceLastIp(*device.lastIpAddress());
    if (!sharedName) {
        if (device.lastConnected())
            card.lastSeen = texts.trustedDeviceLastSeen(formatDate(texts, *device.lastConnected(), now));
        return card;
    }
    // A browser that started over pairs again under its old name: "just now" on both cards
    // would not tell them apart, the minute and the id do.
    card.tellApart = texts.trustedDeviceShortId(DeviceFingerprint::shortId(device.deviceId()));
    if (device.lastConnected()) {
        // Both times become local before their days are compared. With now at 09:45, a device seen
        // at 09:30 the same day shows "09:30"; one seen at 23:50 the evening before shows its date
        // too.
        const QDateTime seen = device.lastConnected()->toLocalTime();
        const bool today = seen.date() == now.toLocalTime().date();
        card.tellApart += QStringLiteral(" · ")
                          + texts.trustedDeviceLastSeen(seen.toString(today ? QStringLiteral("HH:mm")
                                                                             : QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    return card;
}

QString TrustedDeviceListModel::formatDate(const AppLocalizations& texts, const QDateTime& date, const QDateTime& now)
{
    // A time ahead of the clock (another device's clock, a corrected one) reads as just now
    // rather than as a negative age.
    const qint64 elapsedMs = std::max<qint64>(0, date.msecsTo(now));
    // Each division drops the remainder: 5,400,000 ms gives 90 minutes, 1 hour and 0 days, and the
    // largest unit that is not zero is used, here 1 hour.
    const qint64 minutes = elapsedMs / 60'000;
    const qint64 hours = elapsedMs / 3'600'000;
    const qint64 days = elapsedMs / 86'400'000;
    if (days == 0) {
        if (hours != 0)
            return texts.timeHoursAgo(int(hours));
        if (minutes != 0)
            return texts.timeMinutesAgo(int(minutes));
        return texts.timeJustNow();
    }
    // Six days and 23 hours still count as 6 days; from 7 full days on the date is written, month
    // and day padded to two digits, as in 2025-03-07.
    if (days < 7)
        return texts.timeDaysAgo(int(days));
    const QDate day = date.date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

} // namespace tavlimo
