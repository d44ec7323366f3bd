#pragma once

// In-memory stand-ins for the neighbours of connection admission: a key service and a trust
// store that use real libsodium keys and signatures, and an environment that records what
// admission reports. Tests of two devices build one set per device.

#include "app/core/config/protocol_labels.h"
#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/admission/admission_environment.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

namespace tavlimo {
class OrvantaAccountSession;
}

namespace tavlimo::test {

// One device's key pairs (X25519 box + Ed25519 signing), with Base64 helpers.
struct TestKeyPair {
    QByteArray boxPublic;
    QByteArray boxSecret;
    QByteArray signPublic;
    QByteArray signSecret;

    static TestKeyPair generate();
    QString boxPublicBase64() const;
    QString signPublicBase64() const;
    QString sign(const QByteArray& bytes) const;
    // Whether `signature` (Base64) is the Ed25519 signature of `bytes` by `publicKey` (Base64).
    static bool verify(const QString& publicKey, const QByteArray& bytes, const QString& signature);
};

// One simulated device's key service over real libsodium keys: what admission and the envelope
// path ask of the device's keys, so that two devices can talk in one process.
class FakeAdmissionCrypto : public PeerCrypto {
public:
    FakeAdmissionCrypto()
        : keys(TestKeyPair::generate())
    {
    }

    QCoro::Task<bool> ensureOwnKeys() override;
    std::optional<QString> getPublicKeyPem() const override { return keys.boxPublicBase64(); }
    std::optional<QString> getSigningPublicKey() const override { return keys.signPublicBase64(); }
    std::optional<QString> getPublicKeyFingerprint() const override;
    std::optional<QString> signData(const QString& text) const override { return keys.sign(text.toUtf8()); }
    std::optional<QString> signBytes(const QByteArray& bytes) const override { return keys.sign(bytes); }
    bool verifyBytesWithKey(const QString& publicKey, const QByteArray& bytes, const QString& signature) const override;
    bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const override
    {
        return verifyBytesWithKey(publicKey, text.toUtf8(), signature);
    }
    std::optional<PeerEncryptedText> encryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& plaintext) const override;
    std::optional<QString> decryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const override;
    void storePeerPublicKey(const QString& deviceId, const QString& publicKey) override;
    void storePeerSigningKey(const QString& deviceId, const QString& signingKey) override;
    std::optional<QString> getPeerPublicKeyPem(const QString& deviceId) const override;
    std::optional<QString> getPeerSigningKey(const QString& deviceId) const override;
    void revertPeerKeysToPinned(const QString& deviceId, const std::optional<QString>& pinnedPublicKey,
        const std::optional<QString>& pinnedSigningKey) override;

    TestKeyPair keys;
    // False acts as a keychain that cannot be read: no own keys can be had.
    bool ownKeysAvailable = true;
    QHash<QString, QString> peerPublicKeys;
    QHash<QString, QString> peerSigningKeys;
};

class FakeAdmissionTrustStore final : public AdmissionTrustStore {
public:
    struct Record {
        QString deviceId;
        QString deviceName;
        QString deviceType;
        QString publicKey;
        QString signingPublicKey;
        QString trustSource;
        std::optional<QString> lastIpAddress;
        int lastConnectedUpdates = 0;
    };

    explicit FakeAdmissionTrustStore(PeerCrypto& crypto)
        : crypto_(crypto)
    {
    }

    QCoro::Task<> ensureLoaded() override;
    bool isTrusted(const QString& deviceId) const override { return records.contains(deviceId); }
    std::optional<PinnedKeys> pinnedKeysOf(const QString& deviceId) const override;
    QStringList trustedDeviceIds() const override { return records.keys(); }
    QString generateChallenge() const override;
    bool verifyDeviceIdentity(
        const QString& deviceId, const QString& challenge, const QString& signature) const override;
    QCoro::Task<> updateLastConnected(QString deviceId, std::optional<QString> ipAddress) override;
    QCoro::Task<bool> trustDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
        std::optional<QString> signingPublicKey, QString trustSource, std::optional<QString> accountId,
        std::optional<QString> ipAddress) override;

    // Records `deviceId` as trusted with the keys pinned at pairing; a device paired before
    // signing keys were pinned has none.
    void pin(const QString& deviceId, const TestKeyPair& keys, bool withSigningKey = true);

    QMap<QString, Record> records;

private:
    PeerCrypto& crypto_;
};

class FakeAdmissionEnvironment : public AdmissionEnvironment {
public:
    std::optional<QString> serverDeviceId() const override { return serverId; }
    void updateDeviceValidationStatusById(const QString& deviceId) override
    {
        validated << deviceId;
        if (onValidated)
            onValidated(deviceId);
    }
    void applyConfirmedIdentity(
        const QString& deviceId, const QString&, const std::optional<QString>&, const QString&) override
    {
        confirmed << deviceId;
    }
    QCoro::Task<bool> connectionVerificationEnabled() override;
    QCoro::Task<QString> getSystemDeviceName() override;
    QString shortId(const QString& text) const override;
    std::optional<QString> sanitizeDisplayName(const std::optional<QString>& text) const override;
    QString formatWebClientName(const QString& name, const std::optional<QString>& platform) const override;
    void trackConnectionVerifySuccess(const std::optional<QString>& deviceType, bool isTrusted) override;
    void trackConnectionVerifyFailed(
        const std::optional<QString>& deviceType, const QString& reason, std::optional<int> attempts) override;
    std::optional<QString> signedInAccountId() const override;
    std::optional<int> attestRegister(const QString& claimedId, WebSocketConnection* channel) override;
    QCoro::Task<AttestResult> attestAwaitResult(int token) override;
    void attestClear(int token) override;
    void attestNotifyInbound(const QString& deviceId) override;
    bool isAttestSocket(WebSocketConnection* channel) const override;
    void attestClearBySocket(WebSocketConnection* channel) override;
    void attestFeedFromSocket(WebSocketConnection* channel, const Json& message) override;
    void attestNotifyInboundDisconnected(const QString& deviceId) override;
    void attestOnChannelReadyForSocket(WebSocketConnection* channel, const QString& claimedId,
        const std::optional<QString>& encryptionKey, const std::optional<QString>& signingKey) override;
    QByteArray keyBindingMessage(const QByteArray& publicKey) const override
    {
        return QByteArray(labels::kKeyBinding) + publicKey;
    }

    std::optional<QString> serverId = QStringLiteral("server_11111111-2222-4333-8444-555555555555");
    bool verificationEnabled = true;
    QString systemName = QStringLiteral("Test Mac");
    QStringList validated;
    // A real coordinator and account session: every attestation call goes to them, as the
    // production environment's do, and the fields below are not used.
    ServerAttestCoordinator* coordinator = nullptr;
    OrvantaAccountSession* account = nullptr;
    // Signed in when a token is set; the coordinator then answers with `attestOutcome`.
    std::optional<int> attestToken;
    AttestResult attestOutcome = AttestResult::fail(QStringLiteral("timeout"));
    QList<int> attestCleared;
    QStringList attestInbound;
    QStringList attestInboundDisconnected;
    std::function<void(const QString&)> onValidated;
    QStringList confirmed;
    QStringList successEvents; // "type|trusted"
    QStringList failureEvents; // "type|reason|attempts"
};

} // namespace tavlimo::test
