#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavlimo {

// The identity a device proves in the same-account attestation: its device id, display name and
// device type. Used by nothing else.
class DeviceIdentityClaim {
public:
    static constexpr int kMaxFieldBytes = 128;

    DeviceIdentityClaim(QString did, QString dn, QString dt);

    // This device's claim: id and name cut to the field limit on whole grapheme clusters. The
    // claim names the platform "macOS" although the DNS-SD record and the WebSocket device
    // description say "desktop": peers of this system compare it as it stands.
    static DeviceIdentityClaim local(const QString& deviceId, const QString& displayName);
    // Null unless `value` is an object whose "did" is non-empty text and whose "dn" and "dt" are text.
    static std::optional<DeviceIdentityClaim> fromJson(const Json& value);

    const QString& did() const { return did_; }
    const QString& dn() const { return dn_; }
    const QString& dt() const { return dt_; }

    // {"did", "dn", "dt"}, all three always present.
    Json toJson() const;
    bool withinLimits() const;
    // For logs: DeviceIdentityClaim(did, "dn", dt).
    QString toString() const;

    bool operator==(const DeviceIdentityClaim& other) const = default;

private:
    QString did_;
    QString dn_;
    QString dt_;
};

// What the prover signs, with its device key and with the account's membership key: both
// challenges of this connection and both channel signing keys (always dialer first), the
// direction of the proof and the prover's claim. A proof therefore holds for one connection
// between two devices and one direction only.
struct AttestationContext {
    static inline const QString kDialerToListener = QStringLiteral("B->A");
    static inline const QString kListenerToDialer = QStringLiteral("A->B");

    QByteArray dialerChallenge;
    QByteArray listenerChallenge;
    QString dialerSigningKey;
    QString listenerSigningKey;
    QString direction;
    DeviceIdentityClaim identity;

    // Nine length-prefixed fields (4-byte big-endian length, then the bytes): the transcript
    // label, the two challenges, the two decoded keys, the direction and did, dn, dt. Throws
    // std::invalid_argument when a key is not Base64.
    QByteArray transcript() const;
    // The key the proof must come from: the dialer's for "B->A", the listener's otherwise.
    const QString& proverSigningKey() const;
    // Both ends present one signing key: a device that is being shown its own connection.
    bool facesItself() const { return dialerSigningKey == listenerSigningKey; }
};

// The proof sent to the peer: the account's membership proof (HMAC of the transcript under the
// membership key), the device's signature over the transcript, the prover's signing key and its
// claim. It carries no token and nothing that works anywhere but on this connection.
class PeerAttestation {
public:
    PeerAttestation(QString accountProof, QString deviceSig, QString signingKey, DeviceIdentityClaim identity);

    // Null when "accountProof" is absent or empty, "deviceSig" or "signingKey" is absent, or
    // "identity" is not a claim within the limits. Throws std::invalid_argument when one of the
    // three texts holds another kind of value.
    static std::optional<PeerAttestation> fromJson(const Json& value);
    // {"accountProof", "deviceSig", "signingKey", "identity"}
    Json toJson() const;

    const QString& accountProof() const { return accountProof_; }
    const QString& deviceSig() const { return deviceSig_; }
    const QString& signingKey() const { return signingKey_; }
    const DeviceIdentityClaim& identity() const { return identity_; }

private:
    QString accountProof_;
    QString deviceSig_;
    QString signingKey_;
    DeviceIdentityClaim identity_;
};

// The outcome of a proof's verification, of a negotiation and of a listening-side attestation:
// the peer's verified claim, or a lower_snake_case reason.
class AttestResult {
public:
    // A result nobody set is no success.
    AttestResult() = default;
    static AttestResult ok(DeviceIdentityClaim claim) { return AttestResult(std::move(claim), QString()); }
    static AttestResult fail(QString reason) { return AttestResult(std::nullopt, std::move(reason)); }

    bool isOk() const { return claim_.has_value(); }
    const QString& reason() const { return reason_; }
    const std::optional<DeviceIdentityClaim>& claim() const { return claim_; }

private:
    AttestResult(std::optional<DeviceIdentityClaim> claim, QString reason)
        : claim_(std::move(claim)), reason_(std::move(reason))
    {
    }

    std::optional<DeviceIdentityClaim> claim_;
    QString reason_;
};

// The bytes each side signs to bind its raw X25519 key to its Ed25519 key during the key exchange
// of an attestation socket: the key-binding label followed by the 32 key bytes.
QByteArray keyBindingMessage(const QByteArray& rawPublicKey);

} // namespace tavlimo
