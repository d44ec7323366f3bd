/*
 * Builds the comparison text of a local announcement and gives typed access to the string map in
 * which a discovered endpoint keeps its address. host and port are looked up afresh on each call.
 */
#include "app/core/services/peer/peer_models.h"

#include <QStringList>

namespace tavlimo {

QString announcementFingerprintOf(const LocalPeerInfo& info)
{
    const QString null = QStringLiteral("null");
    // Port 8080, id "a1", name "Desk", dpk "k" and no hint give
    // "8080|a1|desktop|Desk|k|null|null". The fixed order matters, as the texts are compared
    // whole.
    return QStringList{QString::number(info.port), info.did, LocalPeerInfo::kDeviceType, info.name, info.dpk,
                       info.ah.value_or(null), info.ep ? QString::number(*info.ep) : null}
        .join(u'|');
}

PeerEndpoint::PeerEndpoint(QString did, QString transport, QMap<QString, QString> address, std::optional<QString> ah,
                           std::optional<qint64> ep, std::optional<QString> dpk, std::optional<int> v)
    : did_(std::move(did)),
      transport_(std::move(transport)),
      address_(std::move(address)),
      ah_(std::move(ah)),
      ep_(ep),
      dpk_(std::move(dpk)),
      v_(v)
{
}

std::optional<QString> PeerEndpoint::host() const
{
    const auto it = address_.constFind(QStringLiteral("host"));
    return it == address_.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<int> PeerEndpoint::port() const
{
    const auto it = address_.constFind(QStringLiteral("port"));
    if (it == address_.cend())
        return std::nullopt;
    bool ok = false;
    // Text such as "80x" gives none instead of the 0 that toInt returns on failure.
    const int value = it->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString PeerEndpoint::toString() const
{
    const QString none = QStringLiteral("null");
    const auto p = port();
    // The texts go in with one arg call, so a "%1" inside a peer's own host or id is not replaced
    // in turn.
    return QStringLiteral("PeerEndpoint(did=%1, transport=%2, host=%3, port=%4, ah=%5)")
        .arg(did_, transport_, host().value_or(none), p ? QString::number(*p) : none, ah_.value_or(none));
}

QString PeerEvent::toString() const
{
    return QStringLiteral("PeerEvent(%1, %2)")
        .arg(type == PeerEventType::found ? QStringLiteral("found") : QStringLiteral("lost"), endpoint.did());
}

} // namespace tavlimo
