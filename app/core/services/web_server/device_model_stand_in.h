/*
 * Carries one device's state as plain fields and converts it to and from a JSON object with one
 * key per field. toJson writes each key, and fromJson reads the same keys back with unequal
 * strictness: the texts and the port must be there, while the flags, lastSeen and nickname may be
 * missing. A value it rejects throws std::invalid_argument before a record is returned, so a
 * caller gets a whole record or none.
 */
#pragma once

// TEMPORARY STAND-IN for the shared device record, until the records branch lands on main.
// Only the members the LAN server uses; replace the include with app/core/models/device_model.h
// and delete this file at that merge.

#include "app/core/utils/iso_time.h"
#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tavlimo {

struct DeviceModel {
    QString id;
    QString name;
    QString deviceType;
    QString address;
    qint64 port = 0;
    QString ip;
    bool isConnected = false;
    // Evaluated for each new record, so one read from JSON without lastSeen carries the moment of
    // reading.
    QDateTime lastSeen = QDateTime::currentDateTime();
    std::optional<QString> nickname;
    bool isWebDevice = false;
    bool isValidated = false;
    bool accountVerified = false;

    Json toJson() const
    {
        Json j = Json::object();
        j["id"] = id.toStdString();
        j["name"] = name.toStdString();
        j["deviceType"] = deviceType.toStdString();
        j["address"] = address.toStdString();
        j["port"] = port;
        j["ip"] = ip.toStdString();
        j["isConnected"] = isConnected;
        j["lastSeen"] = iso_time::formatLocal(lastSeen).toStdString();
        j["nickname"] = json::stringOrNull(nickname);
        j["isWebDevice"] = isWebDevice;
        j["isValidated"] = isValidated;
        j["accountVerified"] = accountVerified;
        return j;
    }

    static DeviceModel fromJson(const Json& j)
    {
        // Presence is tested before j[key], because indexing a const Json with a missing key is
        // undefined.
        auto text = [&](const char* key) {
            if (!j.contains(key) || !j[key].is_string())
                throw std::invalid_argument(std::string("device field is not text: ") + key);
            return QString::fromStdString(j[key].get<std::string>());
        };
        // Missing and null both count as false; a number does not, so "isConnected": 1 throws.
        auto flag = [&](const char* key) {
            if (!j.contains(key) || j[key].is_null())
                return false;
            if (!j[key].is_boolean())
                throw std::invalid_argument(std::string("device field is not a boolean: ") + key);
            return j[key].get<bool>();
        };
        DeviceModel d;
        d.id = text("id");
        d.name = text("name");
        d.deviceType = text("deviceType");
        d.address = text("address");
        // Only a JSON integer passes: 80.0 and "80" are both rejected.
        if (!j.contains("port") || !j["port"].is_number_integer())
            throw std::invalid_argument("device field is not an integer: port");
        d.port = j["port"].get<qint64>();
        d.ip = text("ip");
        d.isConnected = flag("isConnected");
        if (j.contains("lastSeen") && !j["lastSeen"].is_null()) {
            const auto parsed = iso_time::parse(text("lastSeen"));
            if (!parsed)
                throw std::invalid_argument("device lastSeen is not a date-time");
            d.lastSeen = *parsed;
        }
        // Unlike the required texts, a nickname of another type is skipped and leaves the field
        // unset.
        if (j.contains("nickname") && j["nickname"].is_string())
            d.nickname = QString::fromStdString(j["nickname"].get<std::string>());
        d.isWebDevice = flag("isWebDevice");
        d.isValidated = flag("isValidated");
        d.accountVerified = flag("accountVerified");
        return d;
    }
};

} // namespace tavlimo
