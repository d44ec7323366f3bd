#pragma once

#include "app/core/crypto/peer_shared_keys.h"
#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/byte_slice.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace tavlimo {

class Clock;
class GuardedBytes;
class PreferenceStore;
class SecureStore;

// Raw output of one encryption to a peer: the crypto_box ciphertext and its 24-byte nonce.
struct PeerEncryptedBytes {
    QByteArray ciphertext;
    QByteArray nonce;
};

// Seals file chunks for one peer with the shared key of the two box keys, so that a worker can
// seal them: the identity secret never leaves its guard on the event loop, and the sealer holds
// only the shared key, in guarded memory of its own that is wiped when the last copy goes. One
// thread at a time may use a sealer (a guarded page is opened and closed around each use).
class PeerChunkSealer {
public:
    explicit PeerChunkSealer(std::shared_ptr<GuardedBytes> sharedKey);
    // crypto_box_easy's output for the same bytes, under a fresh random nonce.
    std::optional<PeerEncryptedBytes> seal(const QByteArray& bytes) const;

private:
    std::shared_ptr<GuardedBytes> sharedKey_;
};

// Opens the file chunks of one peer with the shared key of the two box keys, so that a worker
// can open them (the counterpart of PeerChunkSealer, under the same rule of one thread at a
// time). The checks and their order are those of decryptBytesWithPeerKey.
class PeerChunkOpener {
public:
    struct Opened {
        std::optional<QByteArray> plain;
        // Why there is none, for the key service's log line (reportChunkOpeningFailure).
        QString failure;
    };

    explicit PeerChunkOpener(std::shared_ptr<GuardedBytes> sharedKey);
    // crypto_box_open_easy of the strict standard Base64 `ciphertext` under the Base64 `nonce`,
    // opened where it was decoded: one buffer of the chunk's size, no second one.
    Opened open(QByteArrayView ciphertext, const QString& nonce) const;

private:
    std::shared_ptr<GuardedBytes> sharedKey_;
};

// The device's long-term key material (an X25519 pair for crypto_box and an Ed25519 pair from a
// stored seed) and every public-key and secret-key operation of the LAN side and the account
// subsystem. Operations report failure as nullopt or false and a log line; only readiness,
// generation and the saving of the key record raise.
class CryptoService : public QObject, public PeerCrypto {
    Q_OBJECT
public:
    // The keychain item and the older preference key that hold the device key record.
    static inline const QString kKeyRecordName = QStringLiteral("tweetnacl_crypto_keys");
    static inline const QString kAlgorithm = QStringLiteral("libsodium-Curve25519-XSalsa20-Poly1305");

    CryptoService(SecureStore& secureStore, PreferenceStore& preferences, const Clock& clock);
    ~CryptoService() override;
    CryptoService(const CryptoService&) = delete;
    CryptoService& operator=(const CryptoService&) = delete;

    static CryptoService& instance();

    // Initialises libsodium and loads or creates the keys once; every call shares that one
    // outcome, a failure included (it rethrows it).
    QCoro::Task<> ensureReady();
    // Creates both key pairs and a key id and stores them, replacing the former record. The new
    // keys are taken into use only once they are stored.
    QCoro::Task<> generateNewKeyPair();
    // The own key pairs for a key exchange: true when they are held now. When they are not (the
    // keychain could not be read at start, or its record lacked a public key) the record is read
    // again; only a confirmed miss or an unusable record makes new keys. A keychain that still
    // cannot be read gives false and makes none, so the identity that trusted peers pinned is
    // never replaced while it merely cannot be read.
    QCoro::Task<bool> ensureOwnKeys() override;
    // libsodium is ready and both own key pairs are held.
    bool encryptionAvailable() const;

    std::optional<QString> getPublicKeyPem() const override;
    std::optional<QString> getSigningPublicKey() const override;
    std::optional<QString> getPublicKeyFingerprint() const override;
    std::optional<QString> keyId() const { return keyId_; }

    std::optional<QString> signBytes(const QByteArray& bytes) const override;
    std::optional<QString> signData(const QString& text) const override;
    bool verifyBytesWithKey(
        const QString& publicKey, const QByteArray& bytes, const QString& signature) const override;
    bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const override;

    std::optional<PeerEncryptedText> encryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& plaintext) const override;
    std::optional<PeerEncryptedBytes> encryptBinaryRawWithPeerKey(
        const QString& peerPublicKey, const QByteArray& bytes) const;
    // What encryptBinaryRawWithPeerKey does, split so that the sealing can run on a worker:
    // nullopt (and its log line) where encryptBinaryRawWithPeerKey would give nothing.
    std::optional<PeerChunkSealer> chunkSealerForPeer(const QString& peerPublicKey) const;
    std::optional<QByteArray> decryptBytesWithPeerKey(
        const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const;
    std::optional<QString> decryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const override;
    // A file chunk: `ciphertext` is the Base64 text's bytes where they came in (a slice of the
    // frame), so megabytes of it are neither copied nor widened to UTF-16 on the way. A large
    // chunk is decoded and opened on a worker while the event loop reads the next frame; at most
    // kMaxChunkOpeningsInWorkers at a time.
    QCoro::Task<std::optional<QByteArray>> decryptBinaryDataWithPeerKey(
        QString peerPublicKey, ByteSlice ciphertext, QString nonce) const;
    static constexpr int kMaxChunkOpeningsInWorkers = 2;
    // What decryptBinaryDataWithPeerKey does, split so that the opening can run on a worker:
    // nullopt (and its log line) where that would give nothing before opening anything.
    std::optional<PeerChunkOpener> chunkOpenerForPeer(const QString& peerPublicKey) const;
    // The log line of an opening that failed elsewhere.
    void reportChunkOpeningFailure(const QString& failure) const;

    std::optional<QString> sealWithKey(const QByteArray& key, const QByteArray& plaintext) const;
    std::optional<QByteArray> openWithKey(const QByteArray& key, const QString& sealed) const;

    void storePeerPublicKey(const QString& deviceId, const QString& publicKey) override;
    void storePeerSigningKey(const QString& deviceId, const QString& signingKey) override;
    std::optional<QString> getPeerPublicKeyPem(const QString& deviceId) const override;
    std::optional<QString> getPeerSigningKey(const QString& deviceId) const override;
    bool hasEncryptedConnection(const QString& deviceId) const;
    void clearPeerKeys(const QString& deviceId);
    void revertPeerKeysToPinned(const QString& deviceId, const std::optional<QString>& pinnedPublicKey,
        const std::optional<QString>& pinnedSigningKey) override;

    // No session keys exist in this system; the handshake still calls these.
    void encryptSessionKeyForPeer(const QString& deviceId) const;
    void storeSessionKey(const QString& deviceId) const;
    void generateSessionKey() const;
    void decryptSessionKeyFromPeer(const QString& deviceId) const;

signals:
    // The own keys came or went (the window tells the user while encryption is unavailable).
    void encryptionAvailabilityChanged(bool available);

private:
    struct KeySet;

    QCoro::Task<> initialise();
    QCoro::Task<> loadOrGenerate();
    void installRecord(const QByteArray& recordText);
    QCoro::Task<> saveKeys(const KeySet& keys);
    void adopt(KeySet&& keys);

    std::optional<QByteArray> decodePeerBoxKey(const QString& text) const;
    std::optional<PeerEncryptedBytes> boxSeal(const QByteArray& peerKey, const QByteArray& message) const;
    // The peer's box key when a chunk can be sealed for it; nullopt, with the log line, when not.
    std::optional<QByteArray> peerKeyForChunkSealing(const QString& peerPublicKey) const;
    // The shared key of the identity secret and a peer's box key, in guarded memory of its own;
    // null when the key agreement fails.
    std::shared_ptr<GuardedBytes> sharedKeyWith(const QByteArray& peerKey) const;
    std::optional<QByteArray> openFromPeer(
        const QString& peerPublicKey, const std::optional<QByteArray>& sealed, const QString& nonce) const;
    std::optional<QByteArray> boxOpen(
        const QByteArray& peerKey, const std::optional<QByteArray>& sealed, const QString& nonce) const;
    void storePeerKey(QHash<QString, QByteArray>& map, const QString& deviceId, const QString& text, bool signing);

    SecureStore& secureStore_;
    PreferenceStore& preferences_;
    const Clock& clock_;
    Logger logger_ { QStringLiteral("CryptoService") };

    bool sodiumReady_ = false;
    std::unique_ptr<GuardedBytes> identitySecretKey_;
    // Made with identitySecretKey_ and emptied whenever it changes.
    mutable PeerSharedKeys sharedKeys_;
    std::optional<QByteArray> identityPublicKey_;
    mutable int chunkOpeningsInWorkers_ = 0;
    std::unique_ptr<GuardedBytes> signingSecretKey_;
    std::optional<QByteArray> signingPublicKey_;
    std::optional<QString> keyId_;
    QHash<QString, QByteArray> peerBoxKeys_;
    QHash<QString, QByteArray> peerSigningKeys_;

    // Readiness and every later load or generation of the own keys, one at a time.
    AsyncMutex keysLock_;
    bool readinessSettled_ = false;
    std::exception_ptr readinessError_;
};

} // namespace tavlimo
