#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tavlimo {

// What this device announces by DNS-SD; built afresh for every start and refresh.
struct LocalPeerInfo {
    static inline const QString kDeviceType = QStringLiteral("desktop");

    QString did;
    QString dt = kDeviceType;
    QString name;
    int port = 0;
    // The signing-key fingerprint; empty while the signing key is not ready.
    QString dpk;
    // The account hint of the current hour and that hour's number: both or neither.
    std::optional<QString> ah;
    std::optional<qint64> ep;
};

// The texts of port, did, "desktop", name, dpk, ah and ep joined with "|" ("null" for an absent
// one): two announcements with the same fingerprint publish the same record.
QString announcementFingerprintOf(const LocalPeerInfo& info);

// One discovered device.
class PeerEndpoint {
public:
    static inline const QString kLanTransport = QStringLiteral("lan-ws");

    PeerEndpoint(QString did, QString transport, QMap<QString, QString> address, std::optional<QString> ah = {},
                 std::optional<qint64> ep = {}, std::optional<QString> dpk = {}, std::optional<int> v = {});

    const QString& did() const { return did_; }
    const QString& transport() const { return transport_; }
    const QMap<QString, QString>& address() const { return address_; }
    const std::optional<QString>& ah() const { return ah_; }
    const std::optional<qint64>& ep() const { return ep_; }
    const std::optional<QString>& dpk() const { return dpk_; }
    const std::optional<int>& v() const { return v_; }

    std::optional<QString> host() const;
    // address["port"] as a decimal number.
    std::optional<int> port() const;

    // For logs only.
    QString toString() const;

private:
    QString did_;
    QString transport_;
    QMap<QString, QString> address_;
    std::optional<QString> ah_;
    std::optional<qint64> ep_;
    std::optional<QString> dpk_;
    std::optional<int> v_;
};

enum class PeerEventType { found, lost };

struct PeerEvent {
    PeerEventType type;
    PeerEndpoint endpoint;

    // PeerEvent(found, did)
    QString toString() const;
};

} // namespace tavlimo
