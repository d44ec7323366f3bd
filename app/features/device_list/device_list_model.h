#pragma once

#include "app/core/models/device_model.h"
#include "app/core/services/unread_message_service.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace tavlimo {

class AppLocalizations;

// The rows of the device list: one device each, with the marks the row shows. A change of one
// device changes its row in place, so a row's swipe and colour animations survive updates.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the device list's rows")
public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        EncryptedRole,
        SameAccountRole,
        BadgeTextRole,
        BadgeColorRole,
        DetailsRole,
        UnreadRole,
        ConnectedRole,
        ActionTextRole,
    };

    explicit DeviceListModel(QObject* parent = nullptr);

    // Answers whether this device holds a peer key for a device id (the lock mark).
    void setEncryptionCheck(std::function<bool(const QString&)> encrypted) { encrypted_ = std::move(encrypted); }
    // The table the badges read their words from; never null.
    void setTexts(const AppLocalizations* texts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<DeviceModel>& devices() const { return devices_; }
    std::optional<DeviceModel> device(const QString& id) const;
    bool contains(const QString& id) const { return device(id).has_value(); }

    // Replaces every row by `devices`, connected ones first, each group most recently seen first.
    void load(std::vector<DeviceModel> devices);
    // A device from the registry's stream: its row changes in place, or a new row goes last.
    // True when the device was new.
    bool upsert(const DeviceModel& device);
    // Removes every row of the id.
    void remove(const QString& id);
    void setUnreadCounts(const UnreadCounts& counts);
    int unreadCount(const QString& id) const;
    // The marks that come from outside the records (trust, encryption) may have changed.
    void refreshMarks();

    // The name a row and its dialogs show: the nickname when set, else the name.
    static QString displayName(const DeviceModel& device);
    // "offline", "unverified" or "online".
    static QString stateOf(const DeviceModel& device);
    // What the row's swipe and menu do to the device, which is also its confirmation's title:
    // an online device is disconnected, an offline one forgotten.
    static QString actionText(const AppLocalizations& texts, const DeviceModel& device);

private:
    void changedAll(const QList<int>& roles = {});

    std::vector<DeviceModel> devices_;
    UnreadCounts unread_;
    std::function<bool(const QString&)> encrypted_;
    const AppLocalizations* texts_;
};

} // namespace tavlimo
