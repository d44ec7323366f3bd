/*
 * Translates between a LocalPeerInfo and the flat name/value list that a DNS-SD TXT record
 * carries. encode and instanceName serve the local announcement, while decode reads what another
 * device published, so a field that is absent or unreadable becomes an empty optional instead of
 * an error. The functions are static and keep no state.
 */
#include "app/core/services/peer/lan_txt_codec.h"

#include "app/core/services/device_identity/display_name_sanitizer.h"
#include "app/core/utils/unicode_text.h"
#include "app/core/utils/text_presence.h"

#include <limits>

namespace tavlimo {

namespace {

const QString kProductName = QStringLiteral("Tavlimo");

// None for absent text, for text that is no whole number and for a value outside Number's range:
// "3000000000" fits qlonglong but is refused for int.
template <typename Number> std::optional<Number> decimal(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text->toLongLong(&ok);
    if (!ok || value < std::numeric_limits<Number>::min() || value > std::numeric_limits<Number>::max())
        return std::nullopt;
    return Number(value);
}

} // namespace

LanTxtCodec::Attributes LanTxtCodec::encode(const LocalPeerInfo& info)
{
    Attributes out{{QStringLiteral("v"), kProtocolVersion},
                   {QStringLiteral("did"), info.did},
                   {QStringLiteral("dt"), info.dt},
                   {QStringLiteral("dn"), DisplayNameSanitizer::truncateForBroadcast(info.name, kBroadcastNameBytes)},
                   {QStringLiteral("dpk"), info.dpk}};
    // "ep" only travels with a non-empty "ah"; an hour number without its hint is left out.
    if (info.ah && !info.ah->isEmpty()) {
        out.append({QStringLiteral("ah"), *info.ah});
        if (info.ep)
            out.append({QStringLiteral("ep"), QString::number(*info.ep)});
    }
    return out;
}

std::optional<PeerEndpoint> LanTxtCodec::decode(const Attributes& attributes, const std::optional<QString>& host,
                                                int port)
{
    const auto did = nonEmpty(valueOf(attributes, QStringLiteral("did")));
    if (!did)
        return std::nullopt;
    QMap<QString, QString> address;
    if (host)
        address.insert(QStringLiteral("host"), *host);
    address.insert(QStringLiteral("port"), QString::number(port));
    // A record whose "v" is missing or unreadable counts as protocol version 1, while an
    // unreadable "ep" simply stays empty.
    return PeerEndpoint(*did, PeerEndpoint::kLanTransport, address, nonEmpty(valueOf(attributes, QStringLiteral("ah"))),
                        decimal<qint64>(valueOf(attributes, QStringLiteral("ep"))),
                        nonEmpty(valueOf(attributes, QStringLiteral("dpk"))),
                        decimal<int>(valueOf(attributes, QStringLiteral("v"))).value_or(1));
}

QString LanTxtCodec::instanceName(const LocalPeerInfo& info)
{
    const QString suffix = info.did.size() > 6 ? info.did.right(6) : info.did;
    // With the name "Desk" and an id ending in "123456", the budget is 63 - 1 - 6 = 56 bytes and
    // the result is "Desk-123456".
    const int budget = kInstanceNameBytes - 1 - int(unicode_text::utf8Length(suffix));
    if (budget <= 0)
        return DisplayNameSanitizer::truncateForBroadcast(suffix, kInstanceNameBytes);
    QString base = DisplayNameSanitizer::truncateForBroadcast(info.name.isEmpty() ? kProductName : info.name, budget)
                       .trimmed();
    // A name made of white space is not empty above but trims to nothing here.
    if (base.isEmpty())
        base = DisplayNameSanitizer::truncateForBroadcast(kProductName, budget);
    return base.isEmpty() ? suffix : base + u'-' + suffix;
}

std::optional<QString> LanTxtCodec::valueOf(const Attributes& attributes, const QString& key)
{
    // When a key occurs twice, the first one wins.
    for (const auto& [name, value] : attributes)
        if (name == key)
            return value;
    return std::nullopt;
}

} // namespace tavlimo
