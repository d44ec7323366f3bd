/*
 * Reduces Host to a host name and a port and, when an Origin was sent, requires it to name the
 * same pair. A header that cannot be parsed ends in a refusal. isUpgradeAllowed() sets the order
 * of the checks; the other functions are its steps, and none of them is a decision by itself.
 */
#include "app/core/services/web_server/websocket/websocket_origin_gate.h"

#include <QHostAddress>

namespace tavlimo {

bool WebSocketOriginGate::isUpgradeAllowed(const std::optional<QString>& host, const std::optional<QString>& origin)
{
    // Checked before the Origin is looked at, so a client that sends none still needs a
    // well-formed Host.
    const auto authority = parseAuthority(host);
    if (!authority)
        return false;
    if (!origin)
        return true;
    // With an Origin present the page runs in a browser; a DNS name in Host could be an
    // attacker's name rebound to this address, so only literal addresses count.
    if (!isIpLiteralOrLocalhost(authority->host))
        return false;
    const QUrl originUrl(*origin, QUrl::StrictMode);
    if (!originUrl.isValid())
        return false;
    const QString scheme = originUrl.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (originUrl.host().isEmpty())
        return false;
    return sameAuthority(originUrl, *authority);
}

std::optional<WebSocketOriginGate::Authority> WebSocketOriginGate::parseAuthority(const std::optional<QString>& header)
{
    if (!header)
        return std::nullopt;
    const QString value = header->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // With these characters QUrl would read part of the value as something other than the host: in
    // a@b the host would be b.
    for (const QChar c : value)
        if (c == u'/' || c == u'@' || c == u'?' || c == u'#' || c == u' ')
            return std::nullopt;
    const QUrl url(QStringLiteral("http://") + value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty())
        return std::nullopt;
    return Authority { url.host(), url.port(80) };
}

bool WebSocketOriginGate::isIpLiteralOrLocalhost(const QString& host)
{
    if (host == QLatin1String("localhost"))
        return true;
    // setAddress() only parses and does no DNS lookup, so a name is refused, not resolved.
    QHostAddress address;
    return address.setAddress(host);
}

bool WebSocketOriginGate::sameAuthority(const QUrl& origin, const Authority& authority)
{
    // A missing port follows the Origin's own scheme: https on localhost means 443, while a bare
    // Host of localhost means 80, so they match only if Host says localhost:443.
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443 : 80;
    return origin.host() == authority.host && origin.port(defaultPort) == authority.port;
}

} // namespace tavlimo
