/*
 * Lists clipboard devices for a QML view. show() turns them into finished rows with localized
 * text, puts this device first and resets the model only when a row differs; data() just hands out
 * what is stored. Times are worded against the moment passed in, so they grow stale until show()
 * is called again.
 */
#include "app/features/clipboard/clipboard_device_list_model.h"

#include "app/features/clipboard/clipboard_ui.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace tavlimo {

namespace {

using clipboard::ClipboardDeviceView;

bool isOn(const ClipboardDeviceView& device) { return device.status == QLatin1String("enabled"); }

QString iconOf(const ClipboardDeviceView& device)
{
    if (device.isThisDevice)
        return QStringLiteral("laptop");
    // A platform other than these two, including an unknown one, gets the laptop icon.
    const bool phone = device.platform == QLatin1String("ios") || device.platform == QLatin1String("android");
    return phone ? QStringLiteral("phone") : QStringLiteral("laptop");
}

QString detailOf(const ClipboardDeviceView& device, bool streamReady, const AppLocalizations& texts,
    const QDateTime& now, const QLocale& locale)
{
    QStringList parts;
    // The title already shows the platform unless a verified label took its place.
    if (!device.isThisDevice && device.verified && !device.label.isEmpty())
        parts << ClipboardUi::clipboardPlatformName(texts, device.platform);
    // A device that is off ends here, without any word on its connection or last activity.
    if (!isOn(device)) {
        parts << texts.clipboardDeviceOff();
        return parts.join(QStringLiteral(" · "));
    }
    parts << texts.clipboardDeviceOn();
    if (device.isThisDevice) {
        // This device reports whether its own stream is ready; the others have only a last-active
        // time, and nothing is added when that is missing.
        if (streamReady)
            parts << texts.clipboardDeviceOnline();
    } else if (device.lastActiveAt) {
        parts << texts.clipboardDeviceLastActive(ClipboardUi::clipboardWhen(texts, *device.lastActiveAt, now, locale));
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace

int ClipboardDeviceListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant ClipboardDeviceListModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index kept from before a reset that made the list shorter.
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const Entry& entry = entries_.at(index.row());
    switch (role) {
    case DeviceIdRole:
        return entry.deviceId;
    case IconRole:
        return entry.icon;
    case TitleRole:
        return entry.title;
    case DetailRole:
        return entry.detail;
    case UnverifiedRole:
        return entry.unverified;
    case RemovableRole:
        return entry.removable;
    default:
        return {};
    }
}

QHash<int, QByteArray> ClipboardDeviceListModel::roleNames() const
{
    // Delegates bind to these names, so renaming one here breaks the QML that uses it.
    return { { DeviceIdRole, "deviceId" }, { IconRole, "deviceIcon" }, { TitleRole, "deviceTitle" },
        { DetailRole, "deviceDetail" }, { UnverifiedRole, "unverified" }, { RemovableRole, "removable" } };
}

void ClipboardDeviceListModel::show(const QList<ClipboardDeviceView>& devices, bool streamReady,
    const AppLocalizations& texts, const QDateTime& now, const QLocale& locale)
{
    QList<ClipboardDeviceView> ordered = devices;
    // Stable, so the other devices keep the order they came in: A, this device, B becomes this
    // device, A, B.
    std::stable_partition(
        ordered.begin(), ordered.end(), [](const ClipboardDeviceView& device) { return device.isThisDevice; });
    QList<Entry> entries;
    for (const ClipboardDeviceView& device : ordered) {
        // The values follow the order of Entry's fields. The last one, removable, is true only for
        // another device that is on: this device and devices already off cannot be removed from
        // the list.
        entries.append({ device.deviceId, iconOf(device), ClipboardUi::clipboardDeviceName(texts, device),
            detailOf(device, streamReady, texts, now, locale), !device.verified,
            !device.isThisDevice && isOn(device) });
    }
    // A reset makes views rebuild their delegates, so an update that changes no visible text or
    // flag is dropped.
    if (entries == entries_)
        return;
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

} // namespace tavlimo
