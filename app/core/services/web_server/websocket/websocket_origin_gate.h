#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tavlimo {

// Decides from the Host and Origin headers alone whether a WebSocket upgrade may proceed. A
// browser page from another site must not reach this device's server (DNS rebinding and
// cross-site WebSocket hijacking), while native clients that send no Origin are let through.
class WebSocketOriginGate {
public:
    struct Authority {
        QString host; // lower-cased, IPv6 without brackets
        int port = 80;
    };

    static bool isUpgradeAllowed(const std::optional<QString>& host, const std::optional<QString>& origin);

    static std::optional<Authority> parseAuthority(const std::optional<QString>& header);
    static bool isIpLiteralOrLocalhost(const QString& host);
    static bool sameAuthority(const QUrl& origin, const Authority& authority);
};

} // namespace tavlimo
