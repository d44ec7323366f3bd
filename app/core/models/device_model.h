#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <optional>

namespace tavlimo {

// A device as the LAN server, the registry of connected devices and the screens see it. An
// immutable value: every change is a new record made by copyWith.
class DeviceModel {
public:
    // Fields a copy may replace; unset ones keep the record's value.
    struct Changes {
        std::optional<QString> name {};
        std::optional<QString> deviceType {};
        std::optional<QString> ip {};
        std::optional<bool> isConnected {};
        std::optional<bool> isWebDevice {};
        std::optional<QDateTime> lastSeen {};
        std::optional<bool> isValidated {};
    };

    DeviceModel(QString id, QString name, QString deviceType, QString address, qint64 port, QString ip,
        std::optional<QString> nickname, bool isWebDevice, bool isValidated, bool isConnected = false,
        std::optional<QDateTime> lastSeen = std::nullopt, bool accountVerified = false,
        const Clock& clock = Clock::system());

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    const QString& deviceType() const { return deviceType_; }
    const QString& address() const { return address_; }
    qint64 port() const { return port_; }
    const QString& ip() const { return ip_; }
    bool isConnected() const { return isConnected_; }
    const QDateTime& lastSeen() const { return lastSeen_; }
    const std::optional<QString>& nickname() const { return nickname_; }
    bool isWebDevice() const { return isWebDevice_; }
    bool isValidated() const { return isValidated_; }
    bool accountVerified() const { return accountVerified_; }

    // id, address, port, nickname and accountVerified always stay: changing ip leaves address.
    DeviceModel copyWith(const Changes& changes) const;

    Json toJson() const;
    // Throws RecordFormatError on a missing or mistyped required key; lastSeen defaults to now.
    static DeviceModel fromJson(const Json& map, const Clock& clock = Clock::system());

    // Compact JSON text of toJson.
    QString toString() const;

    // Every field but lastSeen, so a refreshed sighting neither changes identity nor hash.
    bool operator==(const DeviceModel& other) const;
    std::size_t hash() const;

private:
    QString id_;
    QString name_;
    QString deviceType_;
    QString address_;
    qint64 port_;
    QString ip_;
    bool isConnected_;
    QDateTime lastSeen_;
    std::optional<QString> nickname_;
    bool isWebDevice_;
    bool isValidated_;
    bool accountVerified_;
};

} // namespace tavlimo

template <> struct std::hash<tavlimo::DeviceModel> {
    std::size_t operator()(const tavlimo::DeviceModel& device) const noexcept { return device.hash(); }
};
