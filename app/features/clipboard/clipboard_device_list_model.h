#pragma once

#include "app/core/services/clipboard/clipboard_device_view.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;

// The account's devices in clipboard sync as the device section lists them: this device first,
// then the others in the controller's order, each with its name, state and whether it can be
// removed from here.
class ClipboardDeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the device section's state")
public:
    enum Role { DeviceIdRole = Qt::UserRole + 1, IconRole, TitleRole, DetailRole, UnverifiedRole, RemovableRole };

    struct Entry {
        QString deviceId;
        QString icon; // "phone" or "laptop"
        QString title;
        QString detail;
        bool unverified = false;
        // Another device that is on: it can be removed from here.
        bool removable = false;

        bool operator==(const Entry&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // `streamReady`: the controller's live stream to the sync service is up. The rows stay as
    // they are (and a pressed button with them) while nothing shown changes.
    void show(const QList<clipboard::ClipboardDeviceView>& devices, bool streamReady, const AppLocalizations& texts,
        const QDateTime& now, const QLocale& locale);
    const QList<Entry>& entries() const { return entries_; }

private:
    QList<Entry> entries_;
};

} // namespace tavlimo
