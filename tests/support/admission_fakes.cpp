/*
 * Plays the key service, trust store and environment that admission talks to, with real keys and
 * signatures but plain maps and lists for storage. The trust store checks a device's challenge
 * signature through the crypto object it was given, against the signing key held in its own
 * record. The environment either forwards attestation calls to a coordinator a test has set or
 * answers from preset fields. Reports land in string lists that tests compare directly.
 */
#include "tests/support/admission_fakes.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace tavlimo::test {

TestKeyPair TestKeyPair::generate()
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls are fine.
    if (sodium_init() < 0)
        qFatal("libsodium failed to initialise");
    TestKeyPair pair;
    pair.boxPublic.resize(crypto_box_PUBLICKEYBYTES);
    pair.boxSecret.resize(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(reinterpret_cast<unsigned char*>(pair.boxPublic.data()),
        reinterpret_cast<unsigned char*>(pair.boxSecret.data()));
    pair.signPublic.resize(crypto_sign_PUBLICKEYBYTES);
    pair.signSecret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.signPublic.data()),
        reinterpret_cast<unsigned char*>(pair.signSecret.data()));
    return pair;
}

QString TestKeyPair::boxPublicBase64() const { return base64::encode(boxPublic); }

QString TestKeyPair::signPublicBase64() const { return base64::encode(signPublic); }

QString TestKeyPair::sign(const QByteArray& bytes) const
{
    // A detached Ed25519 signature has a fixed 64 bytes, which is why the buffer is sized up front
    // and no length is asked back.
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
        reinterpret_cast<const unsigned char*>(signSecret.constData()));
    return base64::encode(signature);
}

bool TestKeyPair::verify(const QString& publicKey, const QByteArray& bytes, const QString& signature)
{
    // libsodium reads exactly 32 key bytes and 64 signature bytes without being told their
    // lengths, so both sizes are passed to the decoder, and input it turns down gives false before
    // any pointer is used.
    const auto key = base64::decode(publicKey, base64::Alphabet::Standard, crypto_sign_PUBLICKEYBYTES);
    const auto sig = base64::decode(signature, base64::Alphabet::Standard, crypto_sign_BYTES);
    if (!key || !sig)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
               reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long long>(bytes.size()),
               reinterpret_cast<const unsigned char*>(key->constData()))
        == 0;
}

// Only this answer depends on `ownKeysAvailable`. The key getters and the signing methods keep
// using `keys` whatever the flag says, so a test of missing keys relies on the caller asking here
// first.
QCoro::Task<bool> FakeAdmissionCrypto::ensureOwnKeys()
{
    co_return ownKeysAvailable;
}

std::optional<QString> FakeAdmissionCrypto::getPublicKeyFingerprint() const
{
    // Encodes the first 8 of the 32 box key bytes directly. It is a prefix of the key and not a
    // hash, so keys that share those bytes share a fingerprint.
    return base64::encode(keys.boxPublic.left(8));
}

bool FakeAdmissionCrypto::verifyBytesWithKey(
    const QString& publicKey, const QByteArray& bytes, const QString& signature) const
{
    return TestKeyPair::verify(publicKey, bytes, signature);
}

// A key that does not decode as 32 bytes is dropped without a report, and a key stored earlier for
// the device stays in place. storePeerSigningKey follows the same rule.
void FakeAdmissionCrypto::storePeerPublicKey(const QString& deviceId, const QString& publicKey)
{
    if (base64::decode(publicKey, base64::Alphabet::Standard, 32))
        peerPublicKeys.insert(deviceId, publicKey);
}

void FakeAdmissionCrypto::storePeerSigningKey(const QString& deviceId, const QString& signingKey)
{
    if (base64::decode(signingKey, base64::Alphabet::Standard, 32))
        peerSigningKeys.insert(deviceId, signingKey);
}

std::optional<QString> FakeAdmissionCrypto::getPeerPublicKeyPem(const QString& deviceId) const
{
    if (!peerPublicKeys.contains(deviceId))
        return std::nullopt;
    return peerPublicKeys.value(deviceId);
}

void FakeAdmissionCrypto::revertPeerKeysToPinned(const QString& deviceId,
    const std::optional<QString>& pinnedPublicKey, const std::optional<QString>& pinnedSigningKey)
{
    // Both entries go first, so a pin that is absent, empty or undecodable leaves the device with
    // no key instead of the one it announced last.
    peerPublicKeys.remove(deviceId);
    peerSigningKeys.remove(deviceId);
    if (pinnedPublicKey && !pinnedPublicKey->isEmpty())
        storePeerPublicKey(deviceId, *pinnedPublicKey);
    if (pinnedSigningKey && !pinnedSigningKey->isEmpty())
        storePeerSigningKey(deviceId, *pinnedSigningKey);
}

std::optional<QString> FakeAdmissionCrypto::getPeerSigningKey(const QString& deviceId) const
{
    if (!peerSigningKeys.contains(deviceId))
        return std::nullopt;
    return peerSigningKeys.value(deviceId);
}

// Encrypts for the peer and authenticates with this device's secret key, so the receiver must pass
// this device's public key to decryptMessageWithPeerKey. A peer key that does not decode gives
// nullopt.
std::optional<PeerEncryptedText> FakeAdmissionCrypto::encryptMessageWithPeerKey(
    const QString& peerPublicKey, const QString& plaintext) const
{
    const auto peer = base64::decode(peerPublicKey, base64::Alphabet::Standard, crypto_box_PUBLICKEYBYTES);
    if (!peer)
        return std::nullopt;
    const QByteArray message = plaintext.toUtf8();
    QByteArray nonce(crypto_box_NONCEBYTES, Qt::Uninitialized);
    // Each call draws a new nonce, since a nonce must not be used twice with the same key pair.
    // The same text therefore encrypts differently each time, and the nonce has to travel with the
    // result.
    randombytes_buf(nonce.data(), nonce.size());
    // crypto_box_easy puts a 16-byte authentication tag before the ciphertext: "hi" is 2 bytes of
    // UTF-8 and gives 18 bytes of output.
    QByteArray out(message.size() + crypto_box_MACBYTES, Qt::Uninitialized);
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(message.constData()),
                        message.size(), reinterpret_cast<const unsigned char*>(nonce.constData()),
                        reinterpret_cast<const unsigned char*>(peer->constData()),
                        reinterpret_cast<const unsigned char*>(keys.boxSecret.constData()))
        != 0)
        return std::nullopt;
    const QString nonceText = base64::encode(nonce);
    return PeerEncryptedText{base64::encode(out), nonceText, nonceText};
}

std::optional<QString> FakeAdmissionCrypto::decryptMessageWithPeerKey(
    const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const
{
    const auto peer = base64::decode(peerPublicKey, base64::Alphabet::Standard, crypto_box_PUBLICKEYBYTES);
    const auto box = base64::decode(ciphertext);
    const auto nonceBytes = base64::decode(nonce, base64::Alphabet::Standard, crypto_box_NONCEBYTES);
    // The length test must come before the subtraction below, which would otherwise give a
    // negative size. A box of exactly 16 bytes passes and can open to an empty text.
    if (!peer || !box || !nonceBytes || box->size() < crypto_box_MACBYTES)
        return std::nullopt;
    QByteArray out(box->size() - crypto_box_MACBYTES, Qt::Uninitialized);
    // Opening fails for a changed byte, a different nonce or a sender key that does not match;
    // these all end in the same nullopt as undecodable input.
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(box->constData()),
                             box->size(), reinterpret_cast<const unsigned char*>(nonceBytes->constData()),
                             reinterpret_cast<const unsigned char*>(peer->constData()),
                             reinterpret_cast<const unsigned char*>(keys.boxSecret.constData()))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

QCoro::Task<> FakeAdmissionTrustStore::ensureLoaded() { co_return; }

std::optional<PinnedKeys> FakeAdmissionTrustStore::pinnedKeysOf(const QString& deviceId) const
{
    if (!records.contains(deviceId))
        return std::nullopt;
    // On a const QMap the index operator returns a copy and inserts nothing; binding it to a const
    // reference keeps that copy alive to the end of the method.
    const Record& record = records[deviceId];
    // The last value is true only for a record whose source is "account". Records made by pin()
    // have an empty source and so give false.
    return PinnedKeys { record.publicKey, record.signingPublicKey, record.trustSource == QLatin1String("account") };
}

// The prefix is part of what gets signed: verifyDeviceIdentity checks the signature over the whole
// challenge text as UTF-8, not over the 32 random bytes.
QString FakeAdmissionTrustStore::generateChallenge() const
{
    return QStringLiteral("challenge_") + base64::encode(uuid::randomBytes(32), base64::Alphabet::UrlSafe, true);
}

bool FakeAdmissionTrustStore::verifyDeviceIdentity(
    const QString& deviceId, const QString& challenge, const QString& signature) const
{
    // A device pinned without a signing key is still trusted by isTrusted(), but it cannot prove
    // its identity here.
    if (!records.contains(deviceId) || records[deviceId].signingPublicKey.isEmpty())
        return false;
    return crypto_.verifyBytesWithKey(records[deviceId].signingPublicKey, challenge.toUtf8(), signature);
}

QCoro::Task<> FakeAdmissionTrustStore::updateLastConnected(QString deviceId, std::optional<QString> ipAddress)
{
    // The test for the id is needed because the index operator of a non-const map would insert an
    // empty record, and isTrusted() would then accept the device. A missing address leaves the
    // last known one unchanged.
    if (records.contains(deviceId)) {
        records[deviceId].lastConnectedUpdates += 1;
        if (ipAddress)
            records[deviceId].lastIpAddress = ipAddress;
    }
    co_return;
}

// Replaces the whole record, so a name, type, source, address or update count from an earlier one
// is lost.
void FakeAdmissionTrustStore::pin(const QString& deviceId, const TestKeyPair& keys, bool withSigningKey)
{
    Record record;
    record.deviceId = deviceId;
    record.publicKey = keys.boxPublicBase64();
    record.signingPublicKey = withSigningKey ? keys.signPublicBase64() : QString();
    records.insert(deviceId, record);
}

// Replaces an existing record and restarts its update count at 0. The unnamed parameter, the
// account id, is not kept. A missing signing key is stored as an empty string, the form
// verifyDeviceIdentity treats as having none.
QCoro::Task<bool> FakeAdmissionTrustStore::trustDevice(QString deviceId, QString deviceName, QString deviceType,
    QString publicKey, std::optional<QString> signingPublicKey, QString trustSource, std::optional<QString>,
    std::optional<QString> ipAddress)
{
    Record record;
    record.deviceId = deviceId;
    record.deviceName = deviceName;
    record.deviceType = deviceType;
    record.publicKey = publicKey;
    record.signingPublicKey = signingPublicKey.value_or(QString());
    record.trustSource = trustSource;
    record.lastIpAddress = ipAddress;
    records.insert(deviceId, record);
    co_return true;
}

QCoro::Task<bool> FakeAdmissionEnvironment::connectionVerificationEnabled() { co_return verificationEnabled; }

// Copies: QCoro 0.8 moves from a non-const lvalue handed to co_return, which would empty the fields.
QCoro::Task<QString> FakeAdmissionEnvironment::getSystemDeviceName() { co_return QString(systemName); }

// Five digest bytes give 40 bits, and seven characters of 5 bits take the top 35; the lowest 5 are
// unused. For "abc" the digest starts ba 78 16 bf 8f, the groups are 23, 9, 28, 1, 13, 15 and 28,
// and the result is "xj4bnp4".
QString FakeAdmissionEnvironment::shortId(const QString& text) const
{
    // Seven base32 characters of the SHA-256, as the fingerprint helper makes them.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    QString out;
    quint64 bits = 0;
    // The cast to quint8 matters where char is signed: a byte such as 0xba would otherwise extend
    // to ones and overwrite the bytes already collected.
    for (int i = 0; i < 5; ++i)
        bits = (bits << 8) | static_cast<quint8>(digest[i]);
    for (int i = 0; i < 7; ++i)
        out += QLatin1Char(alphabet[(bits >> (35 - 5 * i)) & 31]);
    return out;
}

// Blank text counts as no name: "  Mac " becomes "Mac", while "   " becomes nullopt, so a caller
// never receives an empty string.
std::optional<QString> FakeAdmissionEnvironment::sanitizeDisplayName(const std::optional<QString>& text) const
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// "Browser" with platform "Linux" gives "Browser (Linux)"; a missing or empty platform leaves the
// name without brackets.
QString FakeAdmissionEnvironment::formatWebClientName(const QString& name, const std::optional<QString>& platform) const
{
    return platform && !platform->isEmpty() ? name + QStringLiteral(" (") + *platform + QLatin1Char(')') : name;
}

// A trusted device of type "web" is recorded as "web|trusted"; an absent type with a code is
// "-|code".
void FakeAdmissionEnvironment::trackConnectionVerifySuccess(const std::optional<QString>& deviceType, bool isTrusted)
{
    successEvents << deviceType.value_or(QStringLiteral("-")) + QLatin1Char('|')
            + (isTrusted ? QStringLiteral("trusted") : QStringLiteral("code"));
}

// Keeps three fields even when values are missing, for example "web|timeout|3" or "-|timeout|-".
void FakeAdmissionEnvironment::trackConnectionVerifyFailed(
    const std::optional<QString>& deviceType, const QString& reason, std::optional<int> attempts)
{
    failureEvents << deviceType.value_or(QStringLiteral("-")) + QLatin1Char('|') + reason + QLatin1Char('|')
            + (attempts ? QString::number(*attempts) : QStringLiteral("-"));
}

std::optional<QString> FakeAdmissionEnvironment::signedInAccountId() const
{
    // Needs both a session and a profile in its state; a session without a profile counts as
    // signed out.
    if (account && account->state().profile())
        return account->state().profile()->accountId();
    return std::nullopt;
}

std::optional<int> FakeAdmissionEnvironment::attestRegister(const QString& claimedId, WebSocketConnection* channel)
{
    // With no coordinator, the preset token is handed out for any id and channel, and an unset one
    // tells the caller that no attestation was started.
    return coordinator ? coordinator->registerSocket(claimedId, channel) : attestToken;
}

QCoro::Task<AttestResult> FakeAdmissionEnvironment::attestAwaitResult(int token)
{
    if (coordinator) {
        AttestResult result = co_await coordinator->awaitResult(token);
        co_return result;
    }
    // An unset `attestToken` also compares unequal to the number, so it gives "unknown_token" as
    // well. Without a coordinator the answer comes at once, with no waiting on the clock.
    if (attestToken != token)
        co_return AttestResult::fail(QStringLiteral("unknown_token"));
    // Returns a copy so that `attestOutcome` keeps its value for the next await.
    co_return AttestResult(attestOutcome);
}

void FakeAdmissionEnvironment::attestClear(int token)
{
    // Recorded before the coordinator is consulted, so tests can check the calls in either mode.
    // The two inbound notifications do the same.
    attestCleared << token;
    if (coordinator)
        coordinator->clear(token);
}

void FakeAdmissionEnvironment::attestNotifyInbound(const QString& deviceId)
{
    attestInbound << deviceId;
    if (coordinator)
        coordinator->notifyInbound(deviceId);
}

bool FakeAdmissionEnvironment::isAttestSocket(WebSocketConnection* channel) const
{
    // Without a coordinator no channel is an attestation socket, and a null channel is turned away
    // before the coordinator sees it.
    return coordinator && channel && coordinator->isAttestSocket(channel);
}

// Does nothing without a coordinator and leaves no record, unlike attestClear; the feed and
// channel-ready calls behave alike.
void FakeAdmissionEnvironment::attestClearBySocket(WebSocketConnection* channel)
{
    if (coordinator)
        coordinator->clearBySocket(channel);
}

void FakeAdmissionEnvironment::attestFeedFromSocket(WebSocketConnection* channel, const Json& message)
{
    if (coordinator)
        coordinator->feedFromSocket(channel, message);
}

void FakeAdmissionEnvironment::attestNotifyInboundDisconnected(const QString& deviceId)
{
    attestInboundDisconnected << deviceId;
    if (coordinator)
        coordinator->notifyInboundDisconnected(deviceId);
}

void FakeAdmissionEnvironment::attestOnChannelReadyForSocket(WebSocketConnection* channel, const QString& claimedId,
    const std::optional<QString>& encryptionKey, const std::optional<QString>& signingKey)
{
    if (coordinator)
        coordinator->onChannelReadyForSocket(channel, claimedId, encryptionKey, signingKey);
}

} // namespace tavlimo::test
