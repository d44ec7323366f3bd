#pragma once

#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace tavlimo {

// One entry of the trusted-device store; its identity is the device id alone.
class TrustedDevice {
public:
    static inline const QString kSourceManual = QStringLiteral("manual");
    static inline const QString kSourceAccount = QStringLiteral("account");

    struct Changes {
        std::optional<QDateTime> lastConnected {};
        std::optional<QString> lastIpAddress {};
    };

    // Duplicate sources collapse, first occurrence first; an empty set becomes {"manual"}, as a
    // trust without a reason cannot exist.
    TrustedDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
        std::optional<QString> signingPublicKey, QString publicKeyFingerprint, QDateTime trustedAt,
        std::optional<QString> lastIpAddress, std::optional<QDateTime> lastConnected, QStringList trustSources,
        std::optional<QString> accountId);

    const QString& deviceId() const { return deviceId_; }
    const QString& deviceName() const { return deviceName_; }
    const QString& deviceType() const { return deviceType_; }
    const QString& publicKey() const { return publicKey_; }
    const std::optional<QString>& signingPublicKey() const { return signingPublicKey_; }
    const QString& publicKeyFingerprint() const { return publicKeyFingerprint_; }
    const QDateTime& trustedAt() const { return trustedAt_; }
    const std::optional<QString>& lastIpAddress() const { return lastIpAddress_; }
    const std::optional<QDateTime>& lastConnected() const { return lastConnected_; }
    // Insertion-ordered, without duplicates, never empty.
    const QStringList& trustSources() const { return trustSources_; }
    const std::optional<QString>& accountId() const { return accountId_; }

    TrustedDevice copyWith(const Changes& changes) const;

    bool isManualTrusted() const { return trustSources_.contains(kSourceManual); }
    bool isAccountTrusted() const { return trustSources_.contains(kSourceAccount); }
    // Trusted for no other reason than being a device of the account.
    bool isAccountTrustedOnly() const { return trustSources_.size() == 1 && isAccountTrusted(); }
    bool canProveIdentity() const { return signingPublicKey_ && !signingPublicKey_->isEmpty(); }
    QString shortFingerprint() const { return publicKeyFingerprint_.left(6); }
    QString deviceIcon() const;

    Json toJson() const;
    // Throws RecordFormatError on a missing or mistyped key or an unreadable time.
    static TrustedDevice fromJson(const Json& map);

    // "TrustedDevice(id: …, name: …, sources: {manual, account})"
    QString toString() const;

    bool operator==(const TrustedDevice& other) const { return deviceId_ == other.deviceId_; }
    std::size_t hash() const;

private:
    QString deviceId_;
    QString deviceName_;
    QString deviceType_;
    QString publicKey_;
    std::optional<QString> signingPublicKey_;
    QString publicKeyFingerprint_;
    QDateTime trustedAt_;
    std::optional<QString> lastIpAddress_;
    std::optional<QDateTime> lastConnected_;
    QStringList trustSources_;
    std::optional<QString> accountId_;
};

} // namespace tavlimo

template <> struct std::hash<tavlimo::TrustedDevice> {
    std::size_t operator()(const tavlimo::TrustedDevice& device) const noexcept { return device.hash(); }
};
