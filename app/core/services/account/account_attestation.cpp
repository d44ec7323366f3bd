/*
 * Builds the byte string that an attestation proof covers, and moves claims and proofs between
 * objects and JSON. Both ends must arrive at identical bytes, so AttestationContext::transcript
 * fixes the field order and frames each field with its length. Parsing runs from
 * PeerAttestation::fromJson into DeviceIdentityClaim::fromJson and ends in an object, in null for
 * an unusable proof, or in an exception for a proof text of the wrong kind. No signature or MAC is
 * computed or checked here.
 */
#include "app/core/services/account/account_attestation.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/platform/host_platform.h"
#include "app/core/services/device_identity/display_name_sanitizer.h"
#include "app/core/utils/base64.h"

#include <QtEndian>

#include <stdexcept>

namespace tavlimo {

namespace {

// A missing value and one that is not text both give null, so a claim with a numeric "did" is
// dropped quietly where strictTextOf would throw.
std::optional<QString> textOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return json::toQString(it->get<std::string>());
}

// Present but of another kind than text is the peer's malformed proof, not a missing piece.
std::optional<QString> strictTextOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string("attestation field \"") + key + "\" is not text");
    return json::toQString(it->get<std::string>());
}

// The length prefix keeps neighbouring fields apart: "ab" then "c" gives 00 00 00 02 61 62 00 00
// 00 01 63, while "a" then "bc" starts with 00 00 00 01. Bytes therefore cannot move from one
// field to the next and leave the transcript unchanged.
void appendField(QByteArray& out, const QByteArray& field)
{
    char length[4];
    qToBigEndian(quint32(field.size()), length);
    out.append(length, 4);
    out.append(field);
}

QByteArray decodedKey(const QString& key)
{
    const auto raw = base64::decode(key);
    if (!raw)
        throw std::invalid_argument("transcript signing key is not Base64");
    return *raw;
}

} // namespace

DeviceIdentityClaim::DeviceIdentityClaim(QString did, QString dn, QString dt)
    : did_(std::move(did)), dn_(std::move(dn)), dt_(std::move(dt))
{
}

DeviceIdentityClaim DeviceIdentityClaim::local(const QString& deviceId, const QString& displayName)
{
    return DeviceIdentityClaim(DisplayNameSanitizer::truncateForBroadcast(deviceId, kMaxFieldBytes),
                               DisplayNameSanitizer::truncateForBroadcast(displayName, kMaxFieldBytes),
                               DisplayNameSanitizer::truncateForBroadcast(HostPlatform::current().deviceType(), kMaxFieldBytes));
}

std::optional<DeviceIdentityClaim> DeviceIdentityClaim::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto did = textOf(value, "did");
    const auto dn = textOf(value, "dn");
    const auto dt = textOf(value, "dt");
    if (!did || did->isEmpty() || !dn || !dt)
        return std::nullopt;
    return DeviceIdentityClaim(*did, *dn, *dt);
}

Json DeviceIdentityClaim::toJson() const
{
    return Json{{"did", json::toStd(did_)}, {"dn", json::toStd(dn_)}, {"dt", json::toStd(dt_)}};
}

bool DeviceIdentityClaim::withinLimits() const
{
    // Counts UTF-8 bytes, not characters: 64 two-byte letters make 128 and fit, 65 make 130 and do
    // not.
    for (const QString* field : {&did_, &dn_, &dt_})
        if (field->toUtf8().size() > kMaxFieldBytes)
            return false;
    return true;
}

QString DeviceIdentityClaim::toString() const
{
    // One arg call with three values fills the places in a single pass, so a "%2" inside the
    // device id is not taken for a placeholder.
    return QStringLiteral("DeviceIdentityClaim(%1, \"%2\", %3)").arg(did_, dn_, dt_);
}

QByteArray AttestationContext::transcript() const
{
    QByteArray out;
    appendField(out, QByteArray(labels::kAttestTranscript));
    appendField(out, dialerChallenge);
    appendField(out, listenerChallenge);
    // The raw key bytes go in, not their Base64 text. A key that does not decode throws here, so
    // no partial transcript is returned.
    appendField(out, decodedKey(dialerSigningKey));
    appendField(out, decodedKey(listenerSigningKey));
    appendField(out, direction.toUtf8());
    appendField(out, identity.did().toUtf8());
    appendField(out, identity.dn().toUtf8());
    appendField(out, identity.dt().toUtf8());
    return out;
}

const QString& AttestationContext::proverSigningKey() const
{
    // Returns a reference into this context, which must outlive its use. Only the prefix is
    // tested, so an empty direction selects the listener's key.
    return direction.startsWith(QStringLiteral("B->")) ? dialerSigningKey : listenerSigningKey;
}

PeerAttestation::PeerAttestation(QString accountProof, QString deviceSig, QString signingKey,
                                 DeviceIdentityClaim identity)
    : accountProof_(std::move(accountProof)),
      deviceSig_(std::move(deviceSig)),
      signingKey_(std::move(signingKey)),
      identity_(std::move(identity))
{
}

std::optional<PeerAttestation> PeerAttestation::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    // All three are read before any is tested, so a numeric signingKey throws even when
    // accountProof is missing.
    const auto accountProof = strictTextOf(value, "accountProof");
    const auto deviceSig = strictTextOf(value, "deviceSig");
    const auto signingKey = strictTextOf(value, "signingKey");
    if (!accountProof || accountProof->isEmpty() || !deviceSig || !signingKey)
        return std::nullopt;
    const auto identityField = value.find("identity");
    if (identityField == value.end())
        return std::nullopt;
    auto identity = DeviceIdentityClaim::fromJson(*identityField);
    // The claim's own parser checks no lengths, so the limit on the peer's fields is applied here.
    if (!identity || !identity->withinLimits())
        return std::nullopt;
    return PeerAttestation(*accountProof, *deviceSig, *signingKey, std::move(*identity));
}

Json PeerAttestation::toJson() const
{
    return Json{{"accountProof", json::toStd(accountProof_)},
                {"deviceSig", json::toStd(deviceSig_)},
                {"signingKey", json::toStd(signingKey_)},
                {"identity", identity_.toJson()}};
}

QByteArray keyBindingMessage(const QByteArray& rawPublicKey)
{
    // No length prefix is needed, unlike in the transcript: the label is constant and the key
    // takes up all the rest.
    return QByteArray(labels::kKeyBinding) + rawPublicKey;
}

} // namespace tavlimo
