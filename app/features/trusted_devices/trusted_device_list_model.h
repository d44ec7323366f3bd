#pragma once

#include "app/core/models/trusted_device.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;

// The cards of the trusted-devices page, one per record in the store's order, with their texts
// already written out in the page's language and relative to the time they were set.
class TrustedDeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the trusted-devices page")
public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        DeviceNameRole,
        IconRole,
        FingerprintRole,
        // The device type and why it is trusted: "mac · Same account".
        DetailRole,
        // "Paired 3h ago", with " · from 192.168.1.4" when the last address is known.
        PairedRole,
        // "Last seen 5m ago", empty for a device that never connected (and for a card that
        // says when it was last seen in its tell-apart line).
        LastSeenRole,
        NeedsRepairRole,
        // Only on cards whose device name another card shares: a short form of the device id and
        // the minute it was last seen, "ID 3FQ7KZA · Last seen 09:30" (with the date before today).
        TellApartRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setDevices(const QList<TrustedDevice>& devices, const AppLocalizations& texts, const QDateTime& now);
    // Takes the card away at once; false when no card has that id.
    bool remove(const QString& deviceId);
    const QList<TrustedDevice>& devices() const { return devices_; }
    std::optional<TrustedDevice> device(const QString& deviceId) const;

    // A time as the page writes it: just now, minutes, hours or days before `now` (below a
    // week), else the date as year-month-day.
    static QString formatDate(const AppLocalizations& texts, const QDateTime& date, const QDateTime& now);

private:
    struct Card {
        QString detail;
        QString paired;
        QString lastSeen;
        QString tellApart;
    };
    // `sharedName`: another card shows the same device name, so this one says what sets it apart.
    static Card cardFor(const TrustedDevice& device, bool sharedName, const AppLocalizations& texts,
                        const QDateTime& now);

    QList<TrustedDevice> devices_;
    QList<Card> cards_;
};

} // namespace tavlimo
