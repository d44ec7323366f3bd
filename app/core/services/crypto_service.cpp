/*
 * Makes, stores and loads the device's encryption and signing keys, and uses them to sign, to seal
 * and open data for peers, and to check peers' signatures. ensureReady() has to run first: it
 * starts libsodium and loads or generates the keys, and until then the signing, sealing and
 * opening calls return nullopt. A new or loaded set is built in a KeySet and goes live in one step
 * through adopt(). Peer boxes take a decoded peer key, get the agreed key from the sharedKeys_
 * cache and seal or open under it. Sealers and openers carry their own copy of that key, which
 * lets a large chunk be opened on a worker thread.
 */
#include "app/core/services/crypto_service.h"

#include "app/core/platform/file_fallback_secure_store.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/private_file_secure_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/guarded_bytes.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/json.h"
#include "app/core/utils/sodium_args.h"
#include "app/core/utils/text_presence.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sodium.h>

#include <stdexcept>
#include <utility>

namespace tavlimo {

namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSignatureBytes = crypto_sign_BYTES;
constexpr qsizetype kBoxNonceBytes = crypto_box_NONCEBYTES;
const QString kChunkSealingFailed = QStringLiteral("encryptBinaryRawWithPeerKey failed: crypto_box_easy failed");
constexpr qsizetype kSecretboxNonceBytes = crypto_secretbox_NONCEBYTES;
// Names the peer in the log lines of calls that receive a key and no device id.
const QString kPresentedKey = QStringLiteral("presented-key");

// libsodium declares its buffers non-null even for zero lengths.

void wipe(QByteArray& bytes)
{
    // data() detaches a shared array first, so the wipe reaches the real bytes only when this
    // array is their sole owner. sodium_memzero is not optimised away as a plain memset before a
    // release can be.
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
}

// crypto_box_easy's output for `message` under a shared key, with a fresh random nonce: the key
// must never see a nonce twice.
std::optional<PeerEncryptedBytes> sealWithSharedKey(const GuardedBytes& sharedKey, const QByteArray& message)
{
    PeerEncryptedBytes result;
    result.nonce = QByteArray(kBoxNonceBytes, Qt::Uninitialized);
    randombytes_buf(result.nonce.data(), static_cast<size_t>(result.nonce.size()));
    // The box is the message plus a 16-byte MAC: 100 bytes become 116, and an empty message still
    // gives 16.
    result.ciphertext = QByteArray(message.size() + crypto_box_MACBYTES, Qt::Uninitialized);
    const int rc = sharedKey.read([&](const unsigned char* key) {
        return crypto_box_easy_afternm(sodium_args::out(result.ciphertext), sodium_args::in(message),
            static_cast<unsigned long long>(message.size()), sodium_args::in(std::as_const(result.nonce)), key);
    });
    if (rc != 0)
        return std::nullopt;
    return result;
}

// crypto_box_open_easy under a shared key, for a box of at least the MAC's length and a nonce of
// the box's; nullopt when it does not authenticate.
std::optional<QByteArray> openWithSharedKey(const GuardedBytes& sharedKey, const QByteArray& sealed, const QByteArray& nonce)
{
    // The reverse of sealing: a box of 116 bytes leaves 100. A box shorter than the MAC would give
    // a negative size here, so the caller checks that first.
    QByteArray plain(sealed.size() - crypto_box_MACBYTES, Qt::Uninitialized);
    const int rc = sharedKey.read([&](const unsigned char* key) {
        return crypto_box_open_easy_afternm(sodium_args::out(plain), sodium_args::in(sealed),
            static_cast<unsigned long long>(sealed.size()), sodium_args::in(nonce), key);
    });
    if (rc != 0)
        return std::nullopt;
    return plain;
}

// The id is 16 random bytes and is not derived from the keys, so it cannot be recomputed from
// them.
QString makeKeyId()
{
    QByteArray raw(16, Qt::Uninitialized);
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    return base64::encode(raw, base64::Alphabet::UrlSafe, false);
}

// Throws on a missing, non-text, undecodable or wrongly sized member. The error names the member
// and at most its length, never its value, because loadOrGenerate() writes the text to the log.
QByteArray decodeRequired(const Json& record, const char* member, qsizetype length)
{
    const auto it = record.find(member);
    if (it == record.end() || !it->is_string())
        throw std::runtime_error(std::string(member) + " is missing or not a text");
    const auto bytes = base64::decode(QString::fromStdString(it->get<std::string>()));
    if (!bytes)
        throw std::runtime_error(std::string(member) + " is not valid Base64");
    if (bytes->size() != length)
        throw std::runtime_error(std::string(member) + " must be " + std::to_string(length) + " bytes, got "
            + std::to_string(bytes->size()));
    return *bytes;
}

// Only an absent or null member gives nullopt. One that is present but malformed still throws, so
// a damaged record is not taken for one that left the member out.
std::optional<QByteArray> decodeOptional(const Json& record, const char* member, qsizetype length)
{
    const auto it = record.find(member);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    return decodeRequired(record, member, length);
}

} // namespace

// Holds a set of keys while it is being built, so that an error halfway leaves the service's
// current keys untouched. The seed is here because the stored record holds it in place of the
// expanded signing key; adopt() does not take it over, and it is released with the set.
struct CryptoService::KeySet {
    std::unique_ptr<GuardedBytes> identitySecret;
    std::optional<QByteArray> identityPublic;
    std::unique_ptr<GuardedBytes> signingSecret;
    std::optional<QByteArray> signingPublic;
    std::unique_ptr<GuardedBytes> seed;
    std::optional<QString> keyId;
};

CryptoService::CryptoService(SecureStore& secureStore, PreferenceStore& preferences, const Clock& clock)
    : secureStore_(secureStore)
    , preferences_(preferences)
    , clock_(clock)
{
}

CryptoService::~CryptoService() = default;

CryptoService& CryptoService::instance()
{
    // The keyring holds the record; a desktop without any keyring (a bare window manager, a
    // server) keeps it in a file of its own instead, so that the identity that paired devices
    // pinned survives a restart there too.
    static PrivateFileSecureStore file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                       + QStringLiteral("/device_keys"));
    // Both stores are declared before the service. Statics of a function are destroyed in reverse
    // order, so they outlive the service that uses them.
    static FileFallbackSecureStore store(SecureStore::instance(), file);
    static CryptoService service(store, PreferenceStore::instance(), Clock::system());
    return service;
}

// The first caller does the work under the lock; callers that arrive meanwhile wait for it and get
// the same outcome. A failure is kept and thrown again on each later call without a new attempt.
// Trying again is the job of ensureOwnKeys().
QCoro::Task<> CryptoService::ensureReady()
{
    auto guard = co_await keysLock_.lock();
    if (!readinessSettled_) {
        try {
            co_await initialise();
        } catch (...) {
            readinessError_ = std::current_exception();
        }
        readinessSettled_ = true;
    }
    // Nothing below changes the settled state, so the lock is given back before the stored error
    // is thrown.
    guard.release();
    if (readinessError_)
        std::rethrow_exception(readinessError_);
}

QCoro::Task<> CryptoService::initialise()
{
    try {
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init failed");
        // Set before the keys are loaded: if loading fails, verification and the calls that take
        // an explicit key still work, and ensureOwnKeys() can try again.
        sodiumReady_ = true;
        logger_.info(
            QStringLiteral("libsodium 初始化完成 (version=%1)").arg(QString::fromLatin1(sodium_version_string())));
        co_await loadOrGenerate();
    } catch (...) {
        logger_.severe(QStringLiteral("CryptoService 初始化失败: ") + describeException(std::current_exception()));
        // The error is only logged here and passed on, for ensureReady() to keep.
        throw;
    }
}

// Looks for the key record in the secure store, then in the preferences, and generates new keys if
// neither has a usable one. Both paths that lead here hold keysLock_, so two runs cannot each
// generate a set and overwrite the other's.
QCoro::Task<> CryptoService::loadOrGenerate()
{
    SecureReadResult stored = co_await secureStore_.read(kKeyRecordName);
    // A keychain that cannot be read is not an empty one: making keys now would replace the
    // stored identity and break every device that pinned it.
    if (stored.status == SecureReadResult::Status::Unavailable)
        throw std::runtime_error("keychain unavailable: " + stored.error.toStdString());

    QByteArray recordText;
    bool fromPreferences = false;
    if (stored.found()) {
        // Moved, not shared, so that wiping recordText wipes the only copy held here.
        recordText = std::move(stored.value);
    } else if (const auto legacy = preferences_.getString(kKeyRecordName); legacy && !legacy->isEmpty()) {
        recordText = legacy->toUtf8();
        fromPreferences = true;
    }

    // A record that was found but is empty ends up here too and counts as no record.
    if (recordText.isEmpty()) {
        logger_.info(QStringLiteral("未找到现有密钥，生成新密钥对..."));
        co_await generateNewKeyPair();
        co_return;
    }

    // co_await is not allowed inside a catch handler, so the handler only leaves this flag down
    // and the generating happens after it.
    bool loaded = false;
    try {
        installRecord(recordText);
        loaded = true;
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("加载密钥失败，改为生成新密钥: ") + QString::fromStdString(error.what()));
    }
    if (!loaded) {
        // The unusable text may still contain secrets, so it is cleared before the wait.
        // saveKeys() then overwrites the stored record under the same name.
        wipe(recordText);
        co_await generateNewKeyPair();
        co_return;
    }

    // Moves a record from the preferences to the secure store. The old copy is removed only after
    // the write succeeded, so a failed write leaves it for another attempt.
    if (fromPreferences) {
        const bool written = co_await secureStore_.write(kKeyRecordName, recordText);
        wipe(recordText);
        if (!written) {
            logger_.severe(QStringLiteral("保存密钥失败: keychain write failed"));
            throw std::runtime_error("keychain write failed");
        }
        preferences_.remove(kKeyRecordName);
    }
    wipe(recordText);
}

// A second way to the keys for when ensureReady() has failed for good, for example because the
// keychain was locked at the time. It answers with a bool where ensureReady() would throw the
// loading error.
QCoro::Task<bool> CryptoService::ensureOwnKeys()
{
    auto guard = co_await keysLock_.lock();
    // Checked under the lock, since another caller may have installed the keys while this one
    // waited.
    if (encryptionAvailable())
        co_return true;
    // sodium_init() runs only in initialise(), so without it a new attempt at the keys cannot
    // help.
    if (!sodiumReady_)
        co_return false;
    try {
        co_await loadOrGenerate();
        // A record that was read but holds no public key is a confirmed one: it is replaced.
        if (!encryptionAvailable())
            co_await generateNewKeyPair();
    } catch (...) {
        // An unavailable keychain arrives here as an exception and ends in false, which leaves the
        // stored identity as it is.
        logger_.warning(QStringLiteral("本机密钥仍不可用，不生成新密钥: ") + describeException(std::current_exception()));
        co_return false;
    }
    co_return encryptionAvailable();
}

// Needs all four keys. The identity public key can be absent after a successful load, because the
// record may omit it, while the signing public key is then derived from the seed.
bool CryptoService::encryptionAvailable() const
{
    return sodiumReady_ && identitySecretKey_ && identityPublicKey_ && signingSecretKey_ && signingPublicKey_;
}

// Builds a full KeySet from the JSON record and adopts it as the last step that can change the
// keys. Any throw before that leaves the service with the keys it had.
void CryptoService::installRecord(const QByteArray& recordText)
{
    auto parsed = json::parse(recordText);
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("key record is not a JSON object");

    KeySet keys;
    // The decoded secret lies in ordinary memory only until it is copied into guarded memory; the
    // wipe follows at once.
    QByteArray identitySecret = decodeRequired(*parsed, "identitySecret", kKeyBytes);
    keys.identitySecret = GuardedBytes::copyOf(identitySecret.constData(), kKeyBytes);
    wipe(identitySecret);
    keys.identityPublic = decodeOptional(*parsed, "identityPublic", kKeyBytes);

    // The member named signingSecret holds the 32-byte seed, not the 64-byte libsodium secret key.
    // saveKeys() writes it the same way, and the two must stay in step.
    QByteArray seed = decodeRequired(*parsed, "signingSecret", crypto_sign_SEEDBYTES);
    keys.seed = GuardedBytes::copyOf(seed.constData(), crypto_sign_SEEDBYTES);
    wipe(seed);
    QByteArray derivedPublic(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    // The secret key is expanded from the seed straight into guarded memory. The same seed gives
    // the same pair each time, which is why storing the seed is enough.
    keys.signingSecret = std::make_unique<GuardedBytes>(crypto_sign_SECRETKEYBYTES);
    keys.seed->read([&](const unsigned char* seedBytes) {
        keys.signingSecret->write(
            [&](unsigned char* secret) { crypto_sign_seed_keypair(sodium_args::out(derivedPublic), secret, seedBytes); });
    });
    // A public key in the record takes precedence; the derived one serves records that have none.
    keys.signingPublic = decodeOptional(*parsed, "signingPublic", kKeyBytes).value_or(derivedPublic);

    const auto keyIdIt = parsed->find("keyId");
    // The id is optional, but one of the wrong type makes the whole record unusable, like a bad
    // key does.
    if (keyIdIt != parsed->end() && !keyIdIt->is_null()) {
        if (!keyIdIt->is_string())
            throw std::runtime_error("keyId is not a text");
        keys.keyId = QString::fromStdString(keyIdIt->get<std::string>());
    }
    // The parsed tree still holds both secrets as Base64 text, apart from the decoded bytes wiped
    // above.
    for (const char* member : { "identitySecret", "signingSecret" })
        if (auto it = parsed->find(member); it != parsed->end() && it->is_string())
            wipe(it->get_ref<std::string&>());

    adopt(std::move(keys));
    logger_.info(QStringLiteral("已加载现有密钥 (ID: %1)").arg(keyId_.value_or(QStringLiteral("null"))));
}

// Makes both pairs and an id, stores them and only then adopts them. If storing throws, the
// service keeps the keys it had before.
QCoro::Task<> CryptoService::generateNewKeyPair()
{
    // The key and random functions below need an initialised libsodium.
    if (!sodiumReady_)
        throw std::logic_error("CryptoService 未初始化，无法生成密钥");
    logger_.info(QStringLiteral("生成 Curve25519 / Ed25519 密钥对..."));

    KeySet keys;
    QByteArray identityPublic(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    keys.identitySecret = std::make_unique<GuardedBytes>(crypto_box_SECRETKEYBYTES);
    // The secret half is written directly into guarded memory, so no plain copy of it exists that
    // would need wiping.
    keys.identitySecret->write([&](unsigned char* secret) { crypto_box_keypair(sodium_args::out(identityPublic), secret); });
    keys.identityPublic = identityPublic;

    keys.seed = std::make_unique<GuardedBytes>(crypto_sign_SEEDBYTES);
    // The seed is drawn first and the pair derived from it, instead of letting libsodium make the
    // pair in one call, because the seed is what saveKeys() stores.
    keys.seed->write([](unsigned char* seed) { randombytes_buf(seed, crypto_sign_SEEDBYTES); });
    QByteArray signingPublic(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    keys.signingSecret = std::make_unique<GuardedBytes>(crypto_sign_SECRETKEYBYTES);
    keys.seed->read([&](const unsigned char* seed) {
        keys.signingSecret->write(
            [&](unsigned char* secret) { crypto_sign_seed_keypair(sodium_args::out(signingPublic), secret, seed); });
    });
    keys.signingPublic = signingPublic;
    keys.keyId = makeKeyId();

    // Keys that could not be stored are never used: a peer would pin an identity that the next
    // start no longer has.
    co_await saveKeys(keys);
    adopt(std::move(keys));
    logger_.info(QStringLiteral("密钥对生成完成"));
}

// Writes the set as one JSON record and returns normally only if the store accepted it. The member
// names and encodings are those that installRecord() reads back.
QCoro::Task<> CryptoService::saveKeys(const KeySet& keys)
{
    try {
        if (!keys.identitySecret || !keys.signingSecret || !keys.seed)
            throw std::logic_error("Keys not initialized");
        if (!keys.identityPublic || !keys.signingPublic)
            throw std::logic_error("public keys missing");

        // Encodes a guarded secret as Base64 text. The raw copy is wiped here; the returned text
        // is a secret as well and is wiped from the record further down.
        const auto secretText = [](const GuardedBytes& secret) {
            return secret.read([&](const unsigned char* bytes) {
                QByteArray plain(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(secret.size()));
                std::string text = base64::encode(plain).toStdString();
                wipe(plain);
                return text;
            });
        };
        Json record = Json::object();
        record["identityPublic"] = base64::encode(*keys.identityPublic).toStdString();
        record["identitySecret"] = secretText(*keys.identitySecret);
        record["signingPublic"] = base64::encode(*keys.signingPublic).toStdString();
        // The seed goes in under this name, not the expanded key held in keys.signingSecret.
        record["signingSecret"] = secretText(*keys.seed);
        record["keyId"] = json::stringOrNull(keys.keyId);
        record["algorithm"] = kAlgorithm.toStdString();
        record["timestamp"] = iso_time::formatLocal(clock_.now()).toStdString();
        QByteArray text = json::dumpUtf8(record);
        // The record's secrets are cleared before the wait for the store, which leaves the
        // serialised text as the one plain copy this function still holds.
        wipe(record["identitySecret"].get_ref<std::string&>());
        wipe(record["signingSecret"].get_ref<std::string&>());

        const bool written = co_await secureStore_.write(kKeyRecordName, text);
        // Wiped before the result is looked at, so a refused write clears it too.
        wipe(text);
        if (!written)
            throw std::runtime_error("keychain write failed");
        // An older record in the preferences is dropped only after the write succeeded. Left
        // there, it could be loaded in place of this set if the secure store had no record.
        preferences_.remove(kKeyRecordName);
        logger_.info(QStringLiteral("密钥已保存到本地"));
    } catch (...) {
        logger_.severe(QStringLiteral("保存密钥失败: ") + describeException(std::current_exception()));
        throw;
    }
}

// Puts a finished set into use by moving it in, with no wait in between, so no other coroutine on
// this thread sees half of it.
void CryptoService::adopt(KeySet&& keys)
{
    const bool wasAvailable = encryptionAvailable();
    identitySecretKey_ = std::move(keys.identitySecret);
    identityPublicKey_ = std::move(keys.identityPublic);
    signingSecretKey_ = std::move(keys.signingSecret);
    signingPublicKey_ = std::move(keys.signingPublic);
    keyId_ = std::move(keys.keyId);
    // Cached shared keys were agreed with the previous identity secret. Kept, they would seal
    // boxes that a peer holding the new public key cannot open.
    sharedKeys_.clear();
    // Emitted after all members are in place, so a slot can use the keys at once. Replacing one
    // full set by another changes no availability and emits nothing.
    if (encryptionAvailable() != wasAvailable)
        emit encryptionAvailabilityChanged(encryptionAvailable());
}

// Despite the name the result is bare Base64 of the 32 raw bytes, without PEM header lines.
std::optional<QString> CryptoService::getPublicKeyPem() const
{
    if (!identityPublicKey_)
        return std::nullopt;
    return base64::encode(*identityPublicKey_);
}

std::optional<QString> CryptoService::getSigningPublicKey() const
{
    if (!signingPublicKey_)
        return std::nullopt;
    return base64::encode(*signingPublicKey_);
}

// This is the first 8 bytes of the key itself, not a hash of the key.
std::optional<QString> CryptoService::getPublicKeyFingerprint() const
{
    if (!identityPublicKey_)
        return std::nullopt;
    return base64::encode(identityPublicKey_->left(8));
}

// Signs the bytes as given and returns the 64-byte detached signature as Base64. Ed25519 is
// deterministic, so the same bytes under the same key give the same text.
std::optional<QString> CryptoService::signBytes(const QByteArray& bytes) const
{
    if (!sodiumReady_ || !signingSecretKey_) {
        logger_.warning(QStringLiteral("Signing key not initialized"));
        return std::nullopt;
    }
    // A detached Ed25519 signature always has this length, so the length output of the call below
    // is passed as null.
    QByteArray signature(kSignatureBytes, Qt::Uninitialized);
    const int rc = signingSecretKey_->read([&](const unsigned char* secret) {
        return crypto_sign_detached(
            sodium_args::out(signature), nullptr, sodium_args::in(bytes), static_cast<size_t>(bytes.size()), secret);
    });
    if (rc != 0) {
        logger_.severe(QStringLiteral("Failed to sign: crypto_sign_detached failed"));
        return std::nullopt;
    }
    return base64::encode(signature);
}

// Signs the UTF-8 form of the text. verifyTextWithKey() converts the same way, so the two have to
// change together.
std::optional<QString> CryptoService::signData(const QString& text) const { return signBytes(text.toUtf8()); }

// Any failure gives false: a malformed key, bad Base64 and a signature that does not match look
// the same to the caller. It needs libsodium but none of the device's own keys.
bool CryptoService::verifyBytesWithKey(
    const QString& publicKey, const QByteArray& bytes, const QString& signature) const
{
    const auto key = base64::decode(publicKey, base64::Alphabet::Standard, kKeyBytes);
    if (!key)
        return false;
    if (!sodiumReady_) {
        logger_.warning(QStringLiteral("verify 调用时 libsodium 未初始化"));
        return false;
    }
    const auto signatureBytes = base64::decode(signature);
    if (!signatureBytes) {
        logger_.severe(QStringLiteral("Failed to verify signature: invalid Base64"));
        return false;
    }
    // libsodium takes no length for the signature and reads 64 bytes regardless, so a shorter one
    // would be read past its end.
    if (signatureBytes->size() != kSignatureBytes)
        return false;
    return crypto_sign_verify_detached(
               sodium_args::in(*signatureBytes), sodium_args::in(bytes), static_cast<size_t>(bytes.size()), sodium_args::in(*key))
        == 0;
}

bool CryptoService::verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const
{
    return verifyBytesWithKey(publicKey, text.toUtf8(), signature);
}

// Checks only the form of the key: text present, valid Base64, 32 bytes. Whether a key can be
// agreed with it shows later, when sharedKeys_.with() gives null.
std::optional<QByteArray> CryptoService::decodePeerBoxKey(const QString& text) const
{
    if (text.isEmpty())
        return std::nullopt;
    const auto bytes = base64::decode(text);
    if (!bytes) {
        logger_.warning(QStringLiteral("对端加密公钥 base64 解码失败: invalid Base64"));
        return std::nullopt;
    }
    if (bytes->size() != kKeyBytes) {
        logger_.warning(QStringLiteral("对端加密公钥 长度非法（expected 32, got %1）").arg(bytes->size()));
        return std::nullopt;
    }
    return QByteArray(bytes->constData(), bytes->size());
}

std::optional<PeerEncryptedText> CryptoService::encryptMessageWithPeerKey(
    const QString& peerPublicKey, const QString& plaintext) const
{
    const auto peerKey = decodePeerBoxKey(peerPublicKey);
    if (!peerKey)
        return std::nullopt;
    if (!sodiumReady_ || !identitySecretKey_) {
        logger_.warning(QStringLiteral("加密未就绪（sodium=%1）: %2").arg(boolText(sodiumReady_), kPresentedKey));
        return std::nullopt;
    }
    QByteArray message = plaintext.toUtf8();
    const auto sealed = boxSeal(*peerKey, message);
    // Clears the UTF-8 copy made here on success and failure alike. The caller's QString is not
    // touched.
    wipe(message);
    if (!sealed) {
        logger_.severe(QStringLiteral("Failed to encrypt for %1: crypto_box_easy failed").arg(kPresentedKey));
        return std::nullopt;
    }
    const QString nonceText = base64::encode(sealed->nonce);
    // The second and third members both get the same nonce text.
    return PeerEncryptedText { base64::encode(sealed->ciphertext), nonceText, nonceText };
}

// Returns the nonce and the box as raw bytes, where encryptMessageWithPeerKey() returns Base64
// text. Each call goes through the shared-key cache; chunkSealerForPeer() fetches the key once for
// many chunks.
std::optional<PeerEncryptedBytes> CryptoService::encryptBinaryRawWithPeerKey(
    const QString& peerPublicKey, const QByteArray& bytes) const
{
    const auto peerKey = peerKeyForChunkSealing(peerPublicKey);
    if (!peerKey)
        return std::nullopt;
    auto sealed = boxSeal(*peerKey, bytes);
    if (!sealed)
        logger_.severe(kChunkSealingFailed);
    return sealed;
}

// The shared entry check of the two chunk sealing paths. A key returned from here also means that
// the identity secret exists, which boxSeal() and sharedKeyWith() dereference without asking.
std::optional<QByteArray> CryptoService::peerKeyForChunkSealing(const QString& peerPublicKey) const
{
    auto peerKey = decodePeerBoxKey(peerPublicKey);
    if (peerKey && (!sodiumReady_ || !identitySecretKey_)) {
        logger_.warning(QStringLiteral("encryptBinaryRawWithPeerKey: 无密钥或未初始化"));
        return std::nullopt;
    }
    return peerKey;
}

// Callers must have checked identitySecretKey_. Returns null if no key can be agreed. The copy
// does not follow later changes: after adopt() clears the cache, a sealer or opener made earlier
// keeps working with the old key.
std::shared_ptr<GuardedBytes> CryptoService::sharedKeyWith(const QByteArray& peerKey) const
{
    const GuardedBytes* sharedKey = sharedKeys_.with(*identitySecretKey_, peerKey);
    if (!sharedKey)
        return nullptr;
    // A copy of its own: the cached key's page is opened and closed on this thread only.
    return sharedKey->read([&](const unsigned char* key) -> std::shared_ptr<GuardedBytes> {
        return GuardedBytes::copyOf(key, sharedKey->size());
    });
}

// Settles the key agreement once and hands out an object that can seal any number of chunks
// without coming back to the service.
std::optional<PeerChunkSealer> CryptoService::chunkSealerForPeer(const QString& peerPublicKey) const
{
    const auto peerKey = peerKeyForChunkSealing(peerPublicKey);
    if (!peerKey)
        return std::nullopt;
    auto sharedKey = sharedKeyWith(*peerKey);
    if (!sharedKey) {
        logger_.severe(kChunkSealingFailed);
        return std::nullopt;
    }
    return PeerChunkSealer(std::move(sharedKey));
}

PeerChunkSealer::PeerChunkSealer(std::shared_ptr<GuardedBytes> sharedKey) : sharedKey_(std::move(sharedKey)) {}

// Uses only its own key and the given bytes, and draws a new nonce for each call, so repeated
// chunks with equal content give different boxes.
std::optional<PeerEncryptedBytes> PeerChunkSealer::seal(const QByteArray& bytes) const
{
    return sealWithSharedKey(*sharedKey_, bytes);
}

// Callers must have checked that libsodium is ready and the identity secret is set.
std::optional<PeerEncryptedBytes> CryptoService::boxSeal(const QByteArray& peerKey, const QByteArray& message) const
{
    // crypto_box_easy is the key agreement followed by this sealing, and fails where it fails.
    const GuardedBytes* sharedKey = sharedKeys_.with(*identitySecretKey_, peerKey);
    if (!sharedKey)
        return std::nullopt;
    return sealWithSharedKey(*sharedKey, message);
}

// Opens a box after checking its parts. The box arrives already decoded, and nullopt in its place
// means that its Base64 was bad, so that error is reported here together with a bad nonce.
std::optional<QByteArray> CryptoService::boxOpen(
    const QByteArray& peerKey, const std::optional<QByteArray>& sealed, const QString& nonce) const
{
    const auto nonceBytes = base64::decode(nonce);
    QString failure;
    // The order matters: the size checks dereference what the first test has proved to be there.
    // libsodium reads 24 nonce bytes without being told a length, and openWithSharedKey()
    // subtracts the 16 MAC bytes from the box size.
    if (!sealed || !nonceBytes)
        failure = QStringLiteral("invalid Base64");
    else if (nonceBytes->size() != kBoxNonceBytes)
        failure = QStringLiteral("nonce must be 24 bytes");
    else if (sealed->size() < static_cast<qsizetype>(crypto_box_MACBYTES))
        failure = QStringLiteral("ciphertext too short");
    if (!failure.isEmpty()) {
        logger_.severe(QStringLiteral("Failed to decrypt from %1: %2").arg(kPresentedKey, failure));
        return std::nullopt;
    }
    const GuardedBytes* sharedKey = sharedKeys_.with(*identitySecretKey_, peerKey);
    // A failed key agreement and a box that does not authenticate both end as nullopt with the
    // same log line.
    auto plain = sharedKey ? openWithSharedKey(*sharedKey, *sealed, *nonceBytes) : std::nullopt;
    if (!plain)
        logger_.severe(QStringLiteral("Failed to decrypt from %1: authentication failed").arg(kPresentedKey));
    return plain;
}

std::optional<QByteArray> CryptoService::decryptBytesWithPeerKey(
    const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const
{
    return openFromPeer(peerPublicKey, base64::decode(ciphertext), nonce);
}

// Takes the box decoded, so that Base64 held in a QString and in a byte view can share this path.
// The peer key and the own keys are checked before boxOpen() uses them.
std::optional<QByteArray> CryptoService::openFromPeer(
    const QString& peerPublicKey, const std::optional<QByteArray>& sealed, const QString& nonce) const
{
    const auto peerKey = decodePeerBoxKey(peerPublicKey);
    if (!peerKey)
        return std::nullopt;
    if (!sodiumReady_ || !identitySecretKey_) {
        logger_.warning(QStringLiteral("解密未就绪（sodium=%1）: %2").arg(boolText(sodiumReady_), kPresentedKey));
        return std::nullopt;
    }
    return boxOpen(*peerKey, sealed, nonce);
}

std::optional<QString> CryptoService::decryptMessageWithPeerKey(
    const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const
{
    auto plain = decryptBytesWithPeerKey(peerPublicKey, ciphertext, nonce);
    if (!plain)
        return std::nullopt;
    // By default the decoder drops a leading byte order mark. This flag keeps it as a character,
    // so the text comes back as it was sealed.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // decode() returns a proxy that converts only when it is assigned to a string. With auto here,
    // hasError() would be asked before any decoding, and the conversion would run over wiped
    // bytes.
    QString text = decoder.decode(*plain);
    // Cleared before the error check, so malformed text leaves no plain bytes behind either.
    wipe(*plain);
    if (decoder.hasError()) {
        logger_.severe(QStringLiteral("Failed to decode decrypted message: malformed UTF-8"));
        return std::nullopt;
    }
    return text;
}

namespace {

// Below this a chunk opens faster on the event loop than the hop to a worker takes.
constexpr qsizetype kWorkerOpeningMinBytes = 256 * 1024;

} // namespace

PeerChunkOpener::PeerChunkOpener(std::shared_ptr<GuardedBytes> sharedKey) : sharedKey_(std::move(sharedKey)) {}

// Decodes and opens one chunk with nothing but the object's own key and the arguments. It does not
// log; the failure comes back as text, so that the thread owning the service can report it.
PeerChunkOpener::Opened PeerChunkOpener::open(QByteArrayView ciphertext, const QString& nonce) const
{
    std::optional<QByteArray> box = base64::decode(ciphertext);
    const auto nonceBytes = base64::decode(nonce);
    if (!box || !nonceBytes)
        return {std::nullopt, QStringLiteral("invalid Base64")};
    if (nonceBytes->size() != kBoxNonceBytes)
        return {std::nullopt, QStringLiteral("nonce must be 24 bytes")};
    if (box->size() < static_cast<qsizetype>(crypto_box_MACBYTES))
        return {std::nullopt, QStringLiteral("ciphertext too short")};
    // The box opens onto itself (libsodium allows the overlap): the plain bytes take the front of
    // the decoded buffer.
    auto* bytes = reinterpret_cast<unsigned char*>(box->data());
    const int rc = sharedKey_->read([&](const unsigned char* key) {
        return crypto_box_open_easy_afternm(bytes, bytes, static_cast<unsigned long long>(box->size()),
            sodium_args::in(*nonceBytes), key);
    });
    if (rc != 0)
        return {std::nullopt, QStringLiteral("authentication failed")};
    // Opening leaves the plain bytes at the front and 16 stale bytes behind them: a box of 1040
    // bytes is cut to 1024.
    box->truncate(box->size() - qsizetype(crypto_box_MACBYTES));
    return {std::move(box), QString()};
}

// Does the checks and the key agreement on the calling thread, and returns an opener that no
// longer needs the service or its cache.
std::optional<PeerChunkOpener> CryptoService::chunkOpenerForPeer(const QString& peerPublicKey) const
{
    const auto peerKey = decodePeerBoxKey(peerPublicKey);
    if (!peerKey)
        return std::nullopt;
    if (!sodiumReady_ || !identitySecretKey_) {
        logger_.warning(QStringLiteral("解密未就绪（sodium=%1）: %2").arg(boolText(sodiumReady_), kPresentedKey));
        return std::nullopt;
    }
    auto sharedKey = sharedKeyWith(*peerKey);
    if (!sharedKey) {
        logger_.severe(QStringLiteral("Failed to decrypt from %1: key agreement failed").arg(kPresentedKey));
        return std::nullopt;
    }
    return PeerChunkOpener(std::move(sharedKey));
}

// Reports a failure that an opener returned, in the wording boxOpen() uses, so both ways of
// opening read alike in the log.
void CryptoService::reportChunkOpeningFailure(const QString& failure) const
{
    logger_.severe(QStringLiteral("Failed to decrypt from %1: %2").arg(kPresentedKey, failure));
}

// The parameters are taken by value because the coroutine can be suspended while a worker runs,
// and references to a caller's temporaries could be gone by then.
QCoro::Task<std::optional<QByteArray>> CryptoService::decryptBinaryDataWithPeerKey(
    QString peerPublicKey, ByteSlice ciphertext, QString nonce) const
{
    // Small chunks, and any chunk while the workers already hold their share, open here: the
    // event loop then reads no further frame until this one is done, so a peer cannot pile up
    // chunks in memory faster than they are opened.
    if (ciphertext.size() < kWorkerOpeningMinBytes || chunkOpeningsInWorkers_ >= kMaxChunkOpeningsInWorkers)
        co_return openFromPeer(peerPublicKey, base64::decode(ciphertext.view()), nonce);
    // Made before the hop to the worker, since the shared-key cache is used on this thread only.
    const auto opener = chunkOpenerForPeer(peerPublicKey);
    if (!opener)
        co_return std::nullopt;
    ++chunkOpeningsInWorkers_;
    // Gives the slot back on return and on a throw alike. It captures this, so the service has to
    // outlive the task.
    const auto release = qScopeGuard([this] { --chunkOpeningsInWorkers_; });
    // Named before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<PeerChunkOpener::Opened> opening = runInWorker(
        [opener = *opener, ciphertext = std::move(ciphertext), nonce] { return opener.open(ciphertext.view(), nonce); });
    PeerChunkOpener::Opened opened = co_await opening;
    // The worker's failure text is logged here, after the coroutine has resumed.
    if (!opened.plain)
        reportChunkOpeningFailure(opened.failure);
    // A member of a local object is not moved implicitly on return, so without the explicit move
    // the optional would be copied.
    co_return std::move(opened.plain);
}

// Seals under a key the caller supplies and needs none of the device's own keys. The result is
// Base64 of the nonce, the MAC and the ciphertext in one piece, which is the layout openWithKey()
// takes apart.
std::optional<QString> CryptoService::sealWithKey(const QByteArray& key, const QByteArray& plaintext) const
{
    if (!sodiumReady_) {
        logger_.warning(QStringLiteral("sealWithKey: sodium 未就绪"));
        return std::nullopt;
    }
    // libsodium takes the key without a length and reads 32 bytes, so any other size is refused
    // before the copy.
    if (key.size() != crypto_secretbox_KEYBYTES) {
        logger_.severe(QStringLiteral("sealWithKey 失败: key must be 32 bytes, got %1").arg(key.size()));
        return std::nullopt;
    }
    const auto guardedKey = GuardedBytes::copyOf(key.constData(), crypto_secretbox_KEYBYTES);
    // 24 bytes of nonce, then the box: a plaintext of 100 bytes gives 24 + 100 + 16 = 140.
    QByteArray output(kSecretboxNonceBytes + plaintext.size() + crypto_secretbox_MACBYTES, Qt::Uninitialized);
    randombytes_buf(output.data(), kSecretboxNonceBytes);
    const int rc = guardedKey->read([&](const unsigned char* keyBytes) {
        // The nonce is read from the front of the same buffer while the box is written behind it,
        // so the two ranges do not overlap.
        return crypto_secretbox_easy(sodium_args::out(output) + kSecretboxNonceBytes, sodium_args::in(plaintext),
            static_cast<unsigned long long>(plaintext.size()), sodium_args::in(std::as_const(output)), keyBytes);
    });
    if (rc != 0) {
        logger_.severe(QStringLiteral("sealWithKey 失败: crypto_secretbox_easy failed"));
        return std::nullopt;
    }
    return base64::encode(output);
}

// Returns nullopt for bad Base64, a wrong size, a wrong key and altered data. Of these failures it
// logs only libsodium not being ready, so callers have to report the others themselves.
std::optional<QByteArray> CryptoService::openWithKey(const QByteArray& key, const QString& sealed) const
{
    if (!sodiumReady_) {
        logger_.warning(QStringLiteral("openWithKey: sodium 未就绪"));
        return std::nullopt;
    }
    const auto bytes = base64::decode(sealed);
    // Tested before the subtraction below, so that the box length is at least 1.
    if (!bytes || bytes->size() <= kSecretboxNonceBytes || key.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    const qsizetype boxLength = bytes->size() - kSecretboxNonceBytes;
    // The shortest accepted input is 24 + 16 = 40 bytes, which opens to an empty array and not to
    // nullopt. With 39 bytes the box would have 15 and is refused.
    if (boxLength < static_cast<qsizetype>(crypto_secretbox_MACBYTES))
        return std::nullopt;
    const auto guardedKey = GuardedBytes::copyOf(key.constData(), crypto_secretbox_KEYBYTES);
    QByteArray plain(boxLength - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const int rc = guardedKey->read([&](const unsigned char* keyBytes) {
        return crypto_secretbox_open_easy(sodium_args::out(plain), sodium_args::in(*bytes) + kSecretboxNonceBytes,
            static_cast<unsigned long long>(boxLength), sodium_args::in(*bytes), keyBytes);
    });
    if (rc != 0)
        return std::nullopt;
    return plain;
}

// Stores one kind of peer key as raw bytes. On empty, undecodable or wrongly sized text it logs
// and returns with the map unchanged, so a key already held for the device stays. The caller gets
// no result to check.
void CryptoService::storePeerKey(
    QHash<QString, QByteArray>& map, const QString& deviceId, const QString& text, bool signing)
{
    const QString kind = signing ? QStringLiteral("signing") : QStringLiteral("public");
    logger_.info(QStringLiteral("Storing peer %1 key for device: %2").arg(kind, deviceId));
    if (text.isEmpty()) {
        logger_.warning(QStringLiteral("Attempted to store empty %1 key for device: %2").arg(kind, deviceId));
        return;
    }
    const auto bytes = base64::decode(text);
    if (!bytes) {
        logger_.severe(QStringLiteral("Failed to store peer %1 key for %2: invalid Base64").arg(kind, deviceId));
        return;
    }
    if (bytes->size() != kKeyBytes) {
        logger_.warning(QStringLiteral("Invalid %1 key length for device: %2 (expected 32, got %3)")
                            .arg(kind, deviceId)
                            .arg(bytes->size()));
        return;
    }
    // Replaces any earlier key of this kind for the device without comparing the two.
    map.insert(deviceId, QByteArray(bytes->constData(), bytes->size()));
    logger_.info(signing ? QStringLiteral("Stored signing key for device: ") + deviceId
                         : QStringLiteral("Established encrypted channel with ") + deviceId);
}

void CryptoService::storePeerPublicKey(const QString& deviceId, const QString& publicKey)
{
    storePeerKey(peerBoxKeys_, deviceId, publicKey, false);
}

void CryptoService::storePeerSigningKey(const QString& deviceId, const QString& signingKey)
{
    storePeerKey(peerSigningKeys_, deviceId, signingKey, true);
}

// Encodes the stored bytes anew, so the text can differ in form from the one passed to
// storePeerPublicKey() while standing for the same key.
std::optional<QString> CryptoService::getPeerPublicKeyPem(const QString& deviceId) const
{
    const auto it = peerBoxKeys_.constFind(deviceId);
    if (it == peerBoxKeys_.constEnd())
        return std::nullopt;
    return base64::encode(*it);
}

std::optional<QString> CryptoService::getPeerSigningKey(const QString& deviceId) const
{
    const auto it = peerSigningKeys_.constFind(deviceId);
    if (it == peerSigningKeys_.constEnd())
        return std::nullopt;
    return base64::encode(*it);
}

// True means that an encryption key is held for the device. It says nothing about a live link or
// about a signing key.
bool CryptoService::hasEncryptedConnection(const QString& deviceId) const
{
    const bool held = peerBoxKeys_.contains(deviceId);
    logger_.fine(QStringLiteral("hasEncryptedConnection(%1) = %2").arg(deviceId, boolText(held)));
    return held;
}

void CryptoService::clearPeerKeys(const QString& deviceId)
{
    peerBoxKeys_.remove(deviceId);
    peerSigningKeys_.remove(deviceId);
    logger_.info(QStringLiteral("Cleared peer keys for device: ") + deviceId);
}

// Throws out whatever keys the device has presented and puts the pinned ones back. A kind without
// a pinned value, or with an empty one, ends up with no key at all.
void CryptoService::revertPeerKeysToPinned(const QString& deviceId, const std::optional<QString>& pinnedPublicKey,
    const std::optional<QString>& pinnedSigningKey)
{
    // Removed first because storePeerKey() keeps the old entry when it refuses a text; a malformed
    // pinned value would otherwise leave the presented key in place.
    peerBoxKeys_.remove(deviceId);
    peerSigningKeys_.remove(deviceId);
    const bool hasBox = pinnedPublicKey && !pinnedPublicKey->isEmpty();
    const bool hasSigning = pinnedSigningKey && !pinnedSigningKey->isEmpty();
    if (hasBox)
        storePeerPublicKey(deviceId, *pinnedPublicKey);
    if (hasSigning)
        storePeerSigningKey(deviceId, *pinnedSigningKey);
    // The flags tell whether a pinned value was given; a refused one has its own log line from
    // storePeerKey().
    logger_.info(QStringLiteral("Reverted peer keys for %1 to pinned values (enc=%2, sign=%3)")
                     .arg(deviceId, boolText(hasBox), boolText(hasSigning)));
}

// This and the three session key calls below only write a log line and change no state. Peer data
// is sealed under the key agreed from both sides' long-term keys, so there is no session key to
// exchange.
void CryptoService::encryptSessionKeyForPeer(const QString& deviceId) const
{
    logger_.fine(QStringLiteral("encryptSessionKeyForPeer(%1): 不使用会话密钥").arg(deviceId));
}

void CryptoService::storeSessionKey(const QString& deviceId) const
{
    logger_.fine(QStringLiteral("storeSessionKey(%1): 不使用会话密钥").arg(deviceId));
}

void CryptoService::generateSessionKey() const { logger_.fine(QStringLiteral("generateSessionKey: 不使用会话密钥")); }

void CryptoService::decryptSessionKeyFromPeer(const QString& deviceId) const
{
    logger_.fine(QStringLiteral("decryptSessionKeyFromPeer(%1): 不使用会话密钥").arg(deviceId));
}

} // namespace tavlimo
