/*
 * Holds a device record as a plain value and converts it to and from JSON. Construction, parsing
 * and copying all end in the one constructor, which is where a missing last-seen time is filled
 * from the clock. Equality and hash work on the same set of fields and must be changed together,
 * or equal records could land in different buckets of a hash container.
 */
#include "app/core/models/device_model.h"

#include "app/core/models/record_json.h"
#include "app/core/utils/iso_time.h"

#include <QHashFunctions>

namespace tavlimo {

namespace {
constexpr const char* kRecord = "DeviceModel";
}

// The clock is read only when lastSeen is absent, so a given time is kept as it is and a test can
// pass a fixed clock for the other case.
DeviceModel::DeviceModel(QString id, QString name, QString deviceType, QString address, qint64 port, QString ip,
    std::optional<QString> nickname, bool isWebDevice, bool isValidated, bool isConnected,
    std::optional<QDateTime> lastSeen, bool accountVerified, const Clock& clock)
    : id_(std::move(id))
    , name_(std::move(name))
    , deviceType_(std::move(deviceType))
    , address_(std::move(address))
    , port_(port)
    , ip_(std::move(ip))
    , isConnected_(isConnected)
    , lastSeen_(lastSeen ? *lastSeen : clock.now())
    , nickname_(std::move(nickname))
    , isWebDevice_(isWebDevice)
    , isValidated_(isValidated)
    , accountVerified_(accountVerified)
{
}

// An optional that holds false still counts as set: isConnected = false disconnects the copy,
// while an unset isConnected keeps the old value. Because lastSeen is always passed on, the copy
// never takes a new time from the clock.
DeviceModel DeviceModel::copyWith(const Changes& changes) const
{
    return DeviceModel(id_, changes.name.value_or(name_), changes.deviceType.value_or(deviceType_), address_, port_,
        changes.ip.value_or(ip_), nickname_, changes.isWebDevice.value_or(isWebDevice_),
        changes.isValidated.value_or(isValidated_), changes.isConnected.value_or(isConnected_),
        changes.lastSeen.value_or(lastSeen_), accountVerified_);
}

Json DeviceModel::toJson() const
{
    Json map = Json::object();
    map["id"] = id_.toStdString();
    map["name"] = name_.toStdString();
    map["deviceType"] = deviceType_.toStdString();
    map["address"] = address_.toStdString();
    map["port"] = port_;
    map["ip"] = ip_.toStdString();
    map["isConnected"] = isConnected_;
    map["lastSeen"] = iso_time::formatLocal(lastSeen_).toStdString();
    map["nickname"] = json::stringOrNull(nickname_);
    map["isWebDevice"] = isWebDevice_;
    map["isValidated"] = isValidated_;
    map["accountVerified"] = accountVerified_;
    return map;
}

// The four flags are neighbouring bools in the constructor, in the order web device, validated,
// connected, then account verified after lastSeen. Swapping two of them would still compile, so
// keep this order in step with the constructor.
DeviceModel DeviceModel::fromJson(const Json& map, const Clock& clock)
{
    using namespace record_json;
    // Comes first because the lookups below need a map with keys.
    requireObject(map, kRecord);
    return DeviceModel(requireString(map, "id", kRecord), requireString(map, "name", kRecord),
        requireString(map, "deviceType", kRecord), requireString(map, "address", kRecord),
        requireInteger(map, "port", kRecord), requireString(map, "ip", kRecord),
        optionalString(map, "nickname", kRecord), flagOrFalse(map, "isWebDevice", kRecord),
        flagOrFalse(map, "isValidated", kRecord), flagOrFalse(map, "isConnected", kRecord),
        optionalTime(map, "lastSeen", kRecord), flagOrFalse(map, "accountVerified", kRecord), clock);
}

QString DeviceModel::toString() const { return json::dump(toJson()); }

// A new field that is part of a device's identity has to be added both here and in hash.
bool DeviceModel::operator==(const DeviceModel& other) const
{
    return id_ == other.id_ && name_ == other.name_ && deviceType_ == other.deviceType_ && address_ == other.address_
        && port_ == other.port_ && ip_ == other.ip_ && isConnected_ == other.isConnected_
        && nickname_ == other.nickname_ && isWebDevice_ == other.isWebDevice_ && isValidated_ == other.isValidated_
        && accountVerified_ == other.accountVerified_;
}

std::size_t DeviceModel::hash() const
{
    // An absent nickname must hash apart from an empty one, as equality tells them apart.
    const int nicknameState = nickname_ ? 1 : 0;
    // No nickname feeds in 0 and an empty string, an empty nickname feeds in 1 and an empty
    // string; without the extra number the two would give the same input.
    return qHashMulti(0, id_, name_, deviceType_, address_, port_, ip_, isConnected_, nicknameState,
        nickname_.value_or(QString()), isWebDevice_, isValidated_, accountVerified_);
}

} // namespace tavlimo
