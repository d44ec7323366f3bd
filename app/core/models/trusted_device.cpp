/*
 * Holds the data of one trusted device, converts it to and from a JSON map and derives display
 * text. Direct construction and fromJson both run the constructor, which normalises the trust
 * sources, so the source checks in the header can rely on a non-empty list without duplicates.
 * copyWith starts from such an instance and changes only the last connection details.
 */
#include "app/core/models/trusted_device.h"

#include "app/core/models/record_json.h"
#include "app/core/utils/iso_time.h"

#include <QHashFunctions>

namespace tavlimo {

namespace {
// Passed to the record readers so that their error text names this type.
constexpr const char* kRecord = "TrustedDevice";
}

TrustedDevice::TrustedDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
    std::optional<QString> signingPublicKey, QString publicKeyFingerprint, QDateTime trustedAt,
    std::optional<QString> lastIpAddress, std::optional<QDateTime> lastConnected, QStringList trustSources,
    std::optional<QString> accountId)
    : deviceId_(std::move(deviceId))
    , deviceName_(std::move(deviceName))
    , deviceType_(std::move(deviceType))
    , publicKey_(std::move(publicKey))
    , signingPublicKey_(std::move(signingPublicKey))
    , publicKeyFingerprint_(std::move(publicKeyFingerprint))
    , trustedAt_(std::move(trustedAt))
    , lastIpAddress_(std::move(lastIpAddress))
    , lastConnected_(std::move(lastConnected))
    , accountId_(std::move(accountId))
{
    // {"account", "manual", "account"} becomes {"account", "manual"}. isAccountTrustedOnly depends
    // on this: it tests for a size of 1, which a repeated "account" would defeat.
    trustSources.removeDuplicates();
    trustSources_ = trustSources.isEmpty() ? QStringList { kSourceManual } : std::move(trustSources);
}

TrustedDevice TrustedDevice::copyWith(const Changes& changes) const
{
    TrustedDevice copy = *this;
    // An absent field means "keep", so a known time or address can be replaced but not cleared.
    if (changes.lastConnected)
        copy.lastConnected_ = changes.lastConnected;
    if (changes.lastIpAddress)
        copy.lastIpAddress_ = changes.lastIpAddress;
    return copy;
}

QString TrustedDevice::deviceIcon() const
{
    // Lowered once, so the lowercase words below match whatever the case of the stored type.
    const QString type = deviceType_.toLower();
    const auto containsAny = [&type](std::initializer_list<const char*> words) {
        for (const char* word : words) {
            if (type.contains(QLatin1String(word)))
                return true;
        }
        return false;
    };
    // The groups are tried in order and match parts of the text, so the first hit wins: "Android
    // Linux" gets the phone, "Linux browser" the computer.
    if (containsAny({ "iphone", "android", "ipad", "tablet" }))
        return QStringLiteral("📱");
    if (containsAny({ "mac", "windows", "linux" }))
        return QStringLiteral("💻");
    if (containsAny({ "web", "browser" }))
        return QStringLiteral("🌐");
    // An unknown or empty type falls back to the phone icon.
    return QStringLiteral("📱");
}

Json TrustedDevice::toJson() const
{
    Json sources = Json::array();
    for (const QString& source : trustSources_)
        sources.push_back(source.toStdString());

    Json map = Json::object();
    map["deviceId"] = deviceId_.toStdString();
    map["deviceName"] = deviceName_.toStdString();
    map["deviceType"] = deviceType_.toStdString();
    map["publicKey"] = publicKey_.toStdString();
    map["signingPublicKey"] = json::stringOrNull(signingPublicKey_);
    map["publicKeyFingerprint"] = publicKeyFingerprint_.toStdString();
    map["trustedAt"] = iso_time::formatLocal(trustedAt_).toStdString();
    map["lastIpAddress"] = json::stringOrNull(lastIpAddress_);
    // The key is written even without a connection time; optionalTime reads the null back as none.
    map["lastConnected"] = lastConnected_ ? Json(iso_time::formatLocal(*lastConnected_).toStdString()) : Json(nullptr);
    map["trustSources"] = std::move(sources);
    map["accountId"] = json::stringOrNull(accountId_);
    return map;
}

TrustedDevice TrustedDevice::fromJson(const Json& map)
{
    using namespace record_json;
    requireObject(map, kRecord);
    // A missing or null "trustSources" becomes an empty list, which the constructor turns into
    // {"manual"}. C++ does not fix the order in which arguments are evaluated, so with several bad
    // keys the one named in the error may vary.
    return TrustedDevice(requireString(map, "deviceId", kRecord), requireString(map, "deviceName", kRecord),
        requireString(map, "deviceType", kRecord), requireString(map, "publicKey", kRecord),
        optionalString(map, "signingPublicKey", kRecord), requireString(map, "publicKeyFingerprint", kRecord),
        requireTime(map, "trustedAt", kRecord), optionalString(map, "lastIpAddress", kRecord),
        optionalTime(map, "lastConnected", kRecord),
        optionalStringArray(map, "trustSources", kRecord).value_or(QStringList {}),
        optionalString(map, "accountId", kRecord));
}

QString TrustedDevice::toString() const
{
    // One arg call fills the three places in a single pass, so a device name containing "%3" is
    // printed unchanged.
    return QStringLiteral("TrustedDevice(id: %1, name: %2, sources: {%3})")
        .arg(deviceId_, deviceName_, trustSources_.join(QStringLiteral(", ")));
}

// Must use the same field as operator==, as hash containers need equal devices to have equal
// hashes.
std::size_t TrustedDevice::hash() const { return qHash(deviceId_); }

} // namespace tavlimo
