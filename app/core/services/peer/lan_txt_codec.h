#pragma once

#include "app/core/platform/dns_sd_client.h"
#include "app/core/services/peer/peer_models.h"

#include <QString>

#include <optional>

namespace tavlimo {

// The TXT record and instance name of this device's "_tavlimo._tcp" announcement, and the
// endpoint a resolved record of another device stands for.
class LanTxtCodec {
public:
    using Attributes = DnsSdTxt;

    static inline const QString kProtocolVersion = QStringLiteral("2");
    static constexpr int kBroadcastNameBytes = 32;
    static constexpr int kInstanceNameBytes = 63;

    // "v", "did", "dt", "dn" (the name cut to 32 UTF-8 bytes), "dpk", then "ah" and "ep" when
    // there is a hint; in this order.
    static Attributes encode(const LocalPeerInfo& info);
    // None when "did" is missing or empty. "dn" and "dt" are not used on this side.
    static std::optional<PeerEndpoint> decode(const Attributes& attributes, const std::optional<QString>& host,
                                              int port);
    // At most 63 UTF-8 bytes: the name (or "Tavlimo"), a hyphen and the last 6 characters of the
    // device id, which keeps two devices of one name apart.
    static QString instanceName(const LocalPeerInfo& info);

    static std::optional<QString> valueOf(const Attributes& attributes, const QString& key);
};

} // namespace tavlimo
