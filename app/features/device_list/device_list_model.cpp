#include "app/features/device_list/device_list_model.h"

#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace tavlimo {

DeviceListModel::DeviceListModel(QObject* parent)
    : QAbstractListModel(parent), texts_(&AppLocalizations::lookup(u"en"))
{
}

void DeviceListModel::setTexts(const AppLocalizations* texts)
{
    texts_ = texts;
    changedAll({NameRole, BadgeTextRole, ActionTextRole});
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(devices_.size());
}

QString DeviceListModel::displayName(const DeviceModel& device)
{
    return device.nickname() && !device.nickname()->isEmpty() ? *device.nickname() : device.name();
}

QString DeviceListModel::stateOf(const DeviceModel& device)
{
    if (!device.isConnected())
        return QStringLiteral("offline");
    return device.isValidated() ? QStringLiteral("online") : QStringLiteral("unverified");
}

QString DeviceListModel::actionText(const AppLocalizations& texts, const DeviceModel& device)
{
    return device.isConnected() ? texts.disconnect() : texts.deleteText();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DeviceModel& device = devices_[size_t(index.row())];
    const AppLocalizations& texts = *texts_;
    const QString state = stateOf(device);
    switch (role) {
    case DeviceIdRole:
        return device.id();
    case NameRole:
        return displayName(device);
    case IconRole:
        return device.isWebDevice() ? QStringLiteral("globe") : QStringLiteral("laptop");
    case EncryptedRole:
        return encrypted_ && encrypted_(device.id());
    case SameAccountRole:
        return device.accountVerified();
    case BadgeTextRole:
        if (state == QLatin1String("offline"))
            return texts.offline();
        return state == QLatin1String("online") ? texts.onlineBadge() : texts.unverified();
    case BadgeColorRole:
        if (state == QLatin1String("offline"))
            return QStringLiteral("grey");
        return state == QLatin1String("online") ? QStringLiteral("green") : QStringLiteral("orange");
    case DetailsRole:
        return device.deviceType() + QStringLiteral(" · ") + device.ip();
    case UnreadRole:
        return unreadCount(device.id());
    case ConnectedRole:
        return device.isConnected();
    case ActionTextRole:
        return actionText(texts, device);
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {
        {DeviceIdRole, "deviceId"},   {NameRole, "name"},           {IconRole, "deviceIcon"},
        {EncryptedRole, "encrypted"}, {SameAccountRole, "sameAccount"}, {BadgeTextRole, "badgeText"},
        {BadgeColorRole, "badgeColor"}, {DetailsRole, "details"},   {UnreadRole, "unread"},
        {ConnectedRole, "connected"}, {ActionTextRole, "actionText"},
    };
}

std::optional<DeviceModel> DeviceListModel::device(const QString& id) const
{
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const DeviceModel& device) { return device.id() == id; });
    if (found == devices_.end())
        return std::nullopt;
    return *found;
}

void DeviceListModel::load(std::vector<DeviceModel> devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceModel& a, const DeviceModel& b) {
        if (a.isConnected() != b.isConnected())
            return a.isConnected();
        return a.lastSeen() > b.lastSeen();
    });
    beginResetModel();
    devices_ = std::move(devices);
    endResetModel();
}

bool DeviceListModel::upsert(const DeviceModel& device)
{
    for (size_t row = 0; row < devices_.size(); ++row) {
        if (devices_[row].id() == device.id()) {
            devices_[row] = device;
            emit dataChanged(index(int(row)), index(int(row)));
            return false;
        }
    }
    beginInsertRows({}, rowCount(), rowCount());
    devices_.push_back(device);
    endInsertRows();
    return true;
}

void DeviceListModel::remove(const QString& id)
{
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (devices_[size_t(row)].id() != id)
            continue;
        beginRemoveRows({}, row, row);
        devices_.erase(devices_.begin() + row);
        endRemoveRows();
    }
}

void DeviceListModel::setUnreadCounts(const UnreadCounts& counts)
{
    unread_ = counts;
    changedAll({UnreadRole});
}

int DeviceListModel::unreadCount(const QString& id) const
{
    for (const auto& [device, count] : unread_)
        if (device == id)
            return count;
    return 0;
}

void DeviceListModel::refreshMarks()
{
    changedAll({EncryptedRole, SameAccountRole});
}

void DeviceListModel::changedAll(const QList<int>& roles)
{
    if (!devices_.empty())
        emit dataChanged(index(0), index(rowCount() - 1), roles);
}

} // namespace tavlimo
