/*
 * Exercises CryptoService against in-memory stores and a virtual clock, from the creation of its
 * key record to the sealing, opening and signing done with the keys. A Device bundles one service
 * with the stores it works on, and a second service made from the same Device plays a restart of
 * the application. The first group of tests plants or damages the stored record, runs readiness
 * and then compares the stored record with the keys in use. The fixture after it readies two
 * devices and passes public keys, ciphertexts and signatures between them. Readiness has to run
 * before the key accessors are dereferenced, and a planted record has to be stored before
 * readiness, whose outcome is remembered. Captured logs show which path was taken and that a
 * refusal was reported.
 */
#include "app/core/services/crypto_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/json.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <sodium.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace tavlimo;

namespace {

// A keychain whose reads work but whose writes can be made to fail.
class WriteFailingSecureStore final : public SecureStore {
public:
    // The key is taken by value, so the coroutine's own frame holds it however long the inner read
    // is suspended.
    QCoro::Task<SecureReadResult> read(QString key) override { co_return co_await inner.read(key); }
    QCoro::Task<bool> write(QString key, QByteArray value) override
    {
        // A refused write returns before it reaches the inner store, so what was stored earlier
        // stays exactly as it was.
        if (failWrites)
            co_return false;
        co_return co_await inner.write(key, value);
    }
    QCoro::Task<bool> remove(QString key) override { co_return co_await inner.remove(key); }

    // Public so that a test can peek at the stored bytes without going through the wrapper.
    MemorySecureStore inner;
    bool failWrites = false;
};

// The member order matters: the default initialiser of the service passes it the stores and the
// clock, so they are declared first, which also makes them outlive it.
struct Device {
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
    std::unique_ptr<CryptoService> crypto = makeService();

    // Called again on the same Device, it gives a second service over the same stores, as after a
    // restart.
    std::unique_ptr<CryptoService> makeService()
    {
        return std::make_unique<CryptoService>(keychain, preferences, clock);
    }
    // waitFor runs the event loop until the task ends and rethrows its exception, so a failed
    // readiness ends the test here.
    void ready() { QCoro::waitFor(crypto->ensureReady()); }
    // Needs a stored record that parses, because both results are dereferenced unchecked.
    Json storedRecord() const { return *json::parse(*keychain.peek(CryptoService::kKeyRecordName)); }
    // Plants a record through the keychain's normal write. Call it before ready() and while the
    // keychain is available.
    void store(const Json& record)
    {
        QCoro::waitFor(keychain.write(CryptoService::kKeyRecordName, json::dumpUtf8(record)));
    }
};

QString b64(const QByteArray& bytes) { return base64::encode(bytes); }

} // namespace

TEST(CryptoServiceKeys, FirstStartCreatesAndStoresARecordThatTheNextStartLoads)
{
    // Created before the service starts, so the messages of the first start are captured too.
    test::LogCapture logs;
    Device device;
    device.preferences.setString(CryptoService::kKeyRecordName, QString()); // empty text is no record
    device.ready();

    const Json record = device.storedRecord();
    std::vector<std::string> members;
    for (const auto& [key, value] : record.items())
        members.push_back(key);
    // Comparing a vector fixes the order of the members as well as their names.
    EXPECT_EQ(members,
        (std::vector<std::string> {
            "identityPublic", "identitySecret", "signingPublic", "signingSecret", "keyId", "algorithm", "timestamp" }));
    EXPECT_EQ(record["algorithm"], "libsodium-Curve25519-XSalsa20-Poly1305");
    // An exact text can be expected because the service is given the virtual clock.
    EXPECT_EQ(record["timestamp"], "2025-03-01T09:30:00.000");
    // 32 bytes is the length of an Ed25519 seed; libsodium's expanded secret key has 64. The
    // record therefore holds the seed.
    EXPECT_EQ(base64::decode(QString::fromStdString(record["signingSecret"]))->size(), 32);
    // The empty entry planted above has been removed, not merely ignored.
    EXPECT_FALSE(device.preferences.contains(CryptoService::kKeyRecordName));

    const QString keyId = *device.crypto->keyId();
    // 16 bytes make 24 Base64 characters, two of them padding; without the padding 22 remain.
    EXPECT_EQ(keyId.size(), 22);
    EXPECT_FALSE(keyId.contains(QLatin1Char('=')));
    // Despite the accessor's name the text is plain Base64 of the raw key: 32 bytes make 44
    // characters.
    EXPECT_EQ(device.crypto->getPublicKeyPem()->size(), 44);
    // The fingerprint is the Base64 of the key's first 8 bytes, which gives 12 characters.
    EXPECT_EQ(
        *device.crypto->getPublicKeyFingerprint(), b64(base64::decode(*device.crypto->getPublicKeyPem())->left(8)));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("未找到现有密钥，生成新密钥对...")));
    // Neither secret ever reaches a log.
    EXPECT_FALSE(logs.mentions(QString::fromStdString(record["identitySecret"])));
    EXPECT_FALSE(logs.mentions(QString::fromStdString(record["signingSecret"])));

    auto restarted = device.makeService();
    QCoro::waitFor(restarted->ensureReady());
    EXPECT_EQ(restarted->getPublicKeyPem(), device.crypto->getPublicKeyPem());
    EXPECT_EQ(restarted->getSigningPublicKey(), device.crypto->getSigningPublicKey());
    EXPECT_EQ(restarted->keyId(), device.crypto->keyId());
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("已加载现有密钥 (ID: ") + keyId + QLatin1Char(')')));
    // Loading must not rewrite the record; a fresh save would have to reproduce every member to
    // pass here.
    EXPECT_EQ(device.storedRecord(), record);
}

TEST(CryptoServiceKeys, ReadinessRunsOnceAndSharesItsOutcome)
{
    test::LogCapture logs;
    Device device;
    // Both tasks are taken before either is awaited, and a third call follows once readiness is
    // done. The single log lines below show that neither an early nor a late caller starts the
    // work again.
    auto first = device.crypto->ensureReady();
    auto second = device.crypto->ensureReady();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(device.crypto->ensureReady());
    EXPECT_EQ(logs.count(QStringLiteral("libsodium 初始化完成 (version=")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("密钥对生成完成")), 1);
}

TEST(CryptoServiceKeys, KeychainReadErrorFailsReadinessAndOverwritesNothing)
{
    test::LogCapture logs;
    Device device;
    device.ready();
    const QByteArray stored = *device.keychain.peek(CryptoService::kKeyRecordName);

    // An unavailable keychain reports a read error, which is different from reporting that no
    // record exists. Only the second may lead to new keys.
    device.keychain.unavailable = true;
    auto restarted = device.makeService();
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(restarted->ensureReady()));
    device.keychain.unavailable = false;
    // The failure is remembered: no second attempt, even once the keychain answers again.
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(restarted->ensureReady()));

    EXPECT_EQ(*device.keychain.peek(CryptoService::kKeyRecordName), stored);
    // After a failed readiness the accessors and operations return empty results instead of
    // throwing.
    EXPECT_FALSE(restarted->getPublicKeyPem());
    EXPECT_FALSE(restarted->signData(QStringLiteral("x")));
    EXPECT_FALSE(restarted->encryptMessageWithPeerKey(*device.crypto->getPublicKeyPem(), QStringLiteral("x")));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("CryptoService 初始化失败: ")));
    // sodium=true shows that libsodium itself was initialised and that only the keys are missing.
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("加密未就绪（sodium=true）: presented-key")));
}

// Readiness fails first in each table case, because the keychain is locked at start. ensureOwnKeys
// must then read again: a stored identity is loaded, a confirmed miss leads to new keys, and
// another read error leads to neither.
TEST(CryptoServiceKeys, OwnKeysForAKeyExchangeAreMadeOnlyAfterAConfirmedMiss)
{
    struct Case {
        const char* label;
        bool identityStored;
        bool lockedAfterStart; // the keychain still cannot be read at the key exchange
        bool expectKeys;
    };
    const Case cases[] = {
        {"stored identity, still locked", true, true, false},
        {"stored identity, unlocked", true, false, true},
        {"nothing stored, still locked", false, true, false},
        {"nothing stored, unlocked", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Device earlier;
        earlier.ready();
        Device device;
        // Stored before the keychain is made unavailable, since planting goes through the same
        // keychain.
        if (c.identityStored)
            device.store(earlier.storedRecord());
        device.keychain.unavailable = true;
        EXPECT_TRUE(test::waitForThrow<std::runtime_error>(device.crypto->ensureReady()));
        EXPECT_FALSE(device.crypto->encryptionAvailable());
        // A change to true adds 1 and a change to false subtracts 100, so the two cannot cancel
        // out: one of each gives -99, not the expected 1.
        int changes = 0;
        QObject::connect(device.crypto.get(), &CryptoService::encryptionAvailabilityChanged,
                         [&](bool available) { changes += available ? 1 : -100; });

        device.keychain.unavailable = c.lockedAfterStart;
        EXPECT_EQ(QCoro::waitFor(device.crypto->ensureOwnKeys()), c.expectKeys);
        EXPECT_EQ(device.crypto->encryptionAvailable(), c.expectKeys);
        EXPECT_EQ(changes, c.expectKeys ? 1 : 0);
        // Unlocked again so that the checks below can look at what is stored.
        device.keychain.unavailable = false;
        if (c.identityStored) {
            EXPECT_EQ(device.storedRecord(), earlier.storedRecord()) << "never written over";
            if (c.expectKeys) {
                // The same public key as on the earlier device proves that the identity was loaded
                // and not generated.
                EXPECT_EQ(device.crypto->getPublicKeyPem(), earlier.crypto->getPublicKeyPem());
            }
        } else if (c.expectKeys) {
            EXPECT_EQ(device.crypto->getPublicKeyPem()->toStdString(), device.storedRecord()["identityPublic"]);
        } else {
            // With nothing stored and the read still failing, no record may have been written.
            EXPECT_FALSE(device.keychain.peek(CryptoService::kKeyRecordName).has_value());
        }
    }

    // A record that was read but holds no public key is replaced, as the key exchange always did.
    Device earlier;
    earlier.ready();
    Json partial = earlier.storedRecord();
    partial.erase("identityPublic");
    Device device;
    device.store(partial);
    device.ready();
    // Readiness succeeds with this record, yet without a public key encryption is not available.
    // ensureOwnKeys is what replaces it.
    EXPECT_FALSE(device.crypto->encryptionAvailable());
    EXPECT_TRUE(QCoro::waitFor(device.crypto->ensureOwnKeys()));
    EXPECT_EQ(device.crypto->getPublicKeyPem()->toStdString(), device.storedRecord()["identityPublic"]);
}

TEST(CryptoServiceKeys, RecordsWithOptionalMembersMissingStillLoad)
{
    Device original;
    original.ready();
    Json record = original.storedRecord();

    Device withoutIdentityPublic;
    Json partial = record;
    // One member is removed and the next is set to null, so both ways of being absent are covered.
    partial.erase("identityPublic");
    partial["keyId"] = nullptr;
    withoutIdentityPublic.store(partial);
    withoutIdentityPublic.ready();
    // The missing members are reported as empty; the public key is not recomputed from the secret.
    EXPECT_FALSE(withoutIdentityPublic.crypto->getPublicKeyPem());
    EXPECT_FALSE(withoutIdentityPublic.crypto->getPublicKeyFingerprint());
    EXPECT_FALSE(withoutIdentityPublic.crypto->keyId());
    EXPECT_EQ(withoutIdentityPublic.storedRecord(), partial); // loaded, not replaced

    Device withoutSigningPublic;
    partial = record;
    // Unlike the identity key, a missing signing public key is recovered from the stored seed, so
    // it must equal the original's.
    partial["signingPublic"] = nullptr;
    withoutSigningPublic.store(partial);
    withoutSigningPublic.ready();
    EXPECT_EQ(withoutSigningPublic.crypto->getSigningPublicKey(), original.crypto->getSigningPublicKey());
    const auto signature = withoutSigningPublic.crypto->signData(QStringLiteral("conn-1"));
    // Verifying under the original's key shows that the recovered pair still signs as the same
    // identity.
    EXPECT_TRUE(original.crypto->verifyTextWithKey(
        *original.crypto->getSigningPublicKey(), QStringLiteral("conn-1"), *signature));
}

TEST(CryptoServiceKeys, UnusableRecordsAreReplacedByNewKeys)
{
    Device original;
    original.ready();
    const Json good = original.storedRecord();

    // Each damaged record is a copy of the good one with a single member changed, so a failure
    // points at that member.
    Json shortSeed = good;
    shortSeed["signingSecret"] = b64(QByteArray(31, 'k')).toStdString();
    Json shortIdentitySecret = good;
    shortIdentitySecret["identitySecret"] = b64(QByteArray(16, 'k')).toStdString();
    Json numericSecret = good;
    numericSecret["identitySecret"] = 7;
    Json badBase64 = good;
    badBase64["signingSecret"] = "***";

    struct Case {
        const char* label;
        QByteArray text;
    };
    // The last two cases fail earlier than the member checks: one text does not parse, and the
    // other parses but is not an object.
    const Case cases[] = {
        { "31-byte seed", json::dumpUtf8(shortSeed) },
        { "16-byte identity secret", json::dumpUtf8(shortIdentitySecret) },
        { "identity secret not a text", json::dumpUtf8(numericSecret) },
        { "seed not Base64", json::dumpUtf8(badBase64) },
        { "not JSON", QByteArrayLiteral("{{{") },
        { "JSON array", QByteArrayLiteral("[]") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::LogCapture logs;
        Device device;
        // Written as raw bytes, since not every case can be expressed as a record for
        // Device::store.
        QCoro::waitFor(device.keychain.write(CryptoService::kKeyRecordName, c.text));
        device.ready();
        EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("加载密钥失败，改为生成新密钥: ")));
        EXPECT_NE(*device.keychain.peek(CryptoService::kKeyRecordName), c.text);
        // A different public key shows that a whole new identity was made and that the good half
        // of the record was not reused.
        EXPECT_NE(device.storedRecord()["identityPublic"], good["identityPublic"]);
        EXPECT_EQ(device.crypto->getPublicKeyPem()->toStdString(), device.storedRecord()["identityPublic"]);
    }
}

TEST(CryptoServiceKeys, RecordFromThePreferenceStoreMovesToTheKeychain)
{
    Device original;
    original.ready();
    const QByteArray text = *original.keychain.peek(CryptoService::kKeyRecordName);

    Device device;
    // The record is put in the preferences only, so the keychain lookup misses and the older place
    // is consulted.
    device.preferences.setString(CryptoService::kKeyRecordName, QString::fromUtf8(text));
    device.ready();
    EXPECT_EQ(device.crypto->getPublicKeyPem(), original.crypto->getPublicKeyPem());
    // The text arrives byte for byte; it is not parsed and written out again in another form.
    EXPECT_EQ(*device.keychain.peek(CryptoService::kKeyRecordName), text);
    EXPECT_FALSE(device.preferences.contains(CryptoService::kKeyRecordName));
}

TEST(CryptoServiceKeys, KeysThatCannotBeStoredAreNotUsed)
{
    test::LogCapture logs;
    WriteFailingSecureStore keychain;
    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
    CryptoService crypto(keychain, preferences, clock);
    // Reads still work, so the service sees a confirmed miss and generates keys; it is storing
    // them that fails.
    keychain.failWrites = true;
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(crypto.ensureReady()));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("保存密钥失败: ")));
    EXPECT_FALSE(crypto.getPublicKeyPem());
    EXPECT_FALSE(crypto.signData(QStringLiteral("x")));

    // A later generation that fails to store keeps the keys already in use.
    keychain.failWrites = false;
    // A new service is needed, because the first one remembers its failed readiness.
    CryptoService second(keychain, preferences, clock);
    QCoro::waitFor(second.ensureReady());
    const auto before = second.getPublicKeyPem();
    const QByteArray stored = *keychain.inner.peek(CryptoService::kKeyRecordName);
    keychain.failWrites = true;
    // Storing comes before switching to the new pair. Otherwise the service would use keys that
    // are lost at the next start.
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(second.generateNewKeyPair()));
    EXPECT_EQ(second.getPublicKeyPem(), before);
    EXPECT_EQ(*keychain.inner.peek(CryptoService::kKeyRecordName), stored);
}

TEST(CryptoServiceKeys, GenerationNeedsLibsodiumInitialised)
{
    Device device;
    // ready() is left out on purpose. Calling too early is reported as a logic_error, while a
    // store that refuses is a runtime_error.
    EXPECT_TRUE(test::waitForThrow<std::logic_error>(device.crypto->generateNewKeyPair()));
    EXPECT_FALSE(device.keychain.peek(CryptoService::kKeyRecordName));
}

// Gives each test two ready devices with unrelated identities, so keys changed in one test do not
// reach the next.
class CryptoServicePair : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.ready();
        bob.ready();
        alicePublic = *alice.crypto->getPublicKeyPem();
        bobPublic = *bob.crypto->getPublicKeyPem();
    }

    Device alice;
    Device bob;
    // Copied once in SetUp, so it goes on naming the old key after alice generates a new pair.
    QString alicePublic;
    QString bobPublic;
};

TEST_F(CryptoServicePair, TextEncryptedToAPeerOpensOnlyWithTheRightKeys)
{
    const QString text = QStringLiteral("héllo 👋");
    const auto sealed = alice.crypto->encryptMessageWithPeerKey(bobPublic, text);
    ASSERT_TRUE(sealed);
    // The nonce is returned under two names, and both must hold the same value.
    EXPECT_EQ(sealed->nonce, sealed->iv);
    EXPECT_EQ(base64::decode(sealed->nonce)->size(), 24);
    // The box adds a 16-byte authentication tag to the UTF-8 bytes, not to the QString length:
    // this text has 11 bytes, so the ciphertext has 27.
    EXPECT_EQ(base64::decode(sealed->ciphertext)->size(), text.toUtf8().size() + 16);
    EXPECT_EQ(bob.crypto->decryptMessageWithPeerKey(alicePublic, sealed->ciphertext, sealed->nonce), text);

    // Sealing the same text again must take a new nonce, since reusing one under the same keys
    // would break the cipher's secrecy.
    const auto again = alice.crypto->encryptMessageWithPeerKey(bobPublic, text);
    EXPECT_NE(again->nonce, sealed->nonce);
    EXPECT_NE(again->ciphertext, sealed->ciphertext);

    // Starts after the successful opening, so the count below covers just the refusals.
    test::LogCapture logs;
    QByteArray tampered = *base64::decode(sealed->ciphertext);
    tampered[3] = static_cast<char>(tampered[3] ^ 0x01);
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, b64(tampered), sealed->nonce));
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, sealed->ciphertext, again->nonce));
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(bobPublic, sealed->ciphertext, sealed->nonce));
    // "AAAA" decodes to 3 bytes, too few for the 24-byte nonce here and for the 16-byte tag in the
    // next call.
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, sealed->ciphertext, QStringLiteral("AAAA")));
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, QStringLiteral("AAAA"), sealed->nonce));
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, QStringLiteral("!!"), sealed->nonce));
    // Six refused calls leave six lines: each refusal is logged once, whatever its cause.
    EXPECT_EQ(logs.count(QStringLiteral("Failed to decrypt from presented-key: ")), 6);
    EXPECT_FALSE(logs.mentions(text));
}

TEST_F(CryptoServicePair, RawBytesAndChunksRoundTrip)
{
    // The zero byte and 0xff would expose any handling of the chunk as a C string or as UTF-8.
    const QByteArray chunk = QByteArray::fromHex("00ff10") + QByteArray(5000, 'x');
    const auto raw = alice.crypto->encryptBinaryRawWithPeerKey(bobPublic, chunk);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->nonce.size(), 24);
    EXPECT_EQ(raw->ciphertext.size(), chunk.size() + 16);
    // The raw form returns plain bytes, while both opening calls expect Base64, one as a QString
    // and the other as Latin-1 bytes.
    EXPECT_EQ(bob.crypto->decryptBytesWithPeerKey(alicePublic, b64(raw->ciphertext), b64(raw->nonce)), chunk);
    EXPECT_EQ(
        QCoro::waitFor(bob.crypto->decryptBinaryDataWithPeerKey(alicePublic, b64(raw->ciphertext).toLatin1(), b64(raw->nonce))),
        chunk);

    // An empty chunk is valid: its ciphertext is the 16-byte tag alone. It must open as an empty
    // value, which differs from the nullopt of a refusal.
    const auto empty = alice.crypto->encryptBinaryRawWithPeerKey(bobPublic, QByteArray());
    ASSERT_TRUE(empty);
    EXPECT_EQ(
        bob.crypto->decryptBytesWithPeerKey(alicePublic, b64(empty->ciphertext), b64(empty->nonce)), QByteArray());

    // Bytes that are not UTF-8 open as bytes but not as text.
    test::LogCapture logs;
    const auto binary = alice.crypto->encryptBinaryRawWithPeerKey(bobPublic, QByteArray("\xff\xfe", 2));
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, b64(binary->ciphertext), b64(binary->nonce)));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to decode decrypted message: ")));
}

// A large chunk opens on a worker, a small one (and a large one while the workers are busy) on
// the event loop: the result and the refusals must not depend on where it ran.
TEST_F(CryptoServicePair, FileChunksOpenAndAreRefusedAlikeWhereverTheyOpen)
{
    const auto open = [&](const QString& sender, const QByteArray& ciphertext, const QByteArray& nonce) {
        return QCoro::waitFor(bob.crypto->decryptBinaryDataWithPeerKey(sender, b64(ciphertext).toLatin1(), b64(nonce)));
    };
    // One size for each road: 5000 bytes is small enough for the event loop, and 5 MiB plus 7
    // bytes goes to a worker.
    for (const qsizetype size : {qsizetype(5000), qsizetype(5 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        QByteArray chunk(size, Qt::Uninitialized);
        // The pattern repeats after 251 bytes, a prime, so blocks that were swapped or shifted by
        // a power of two would not compare equal.
        for (qsizetype i = 0; i < size; ++i)
            chunk[i] = char(i * 131 % 251);
        const auto sealed = alice.crypto->encryptBinaryRawWithPeerKey(bobPublic, chunk);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(open(alicePublic, sealed->ciphertext, sealed->nonce), chunk);

        QByteArray tampered = sealed->ciphertext;
        tampered[size / 2] = char(tampered[size / 2] ^ 0x20);
        // The reason is the text expected right after the common prefix in the log, so a refusal
        // for the wrong cause fails as well.
        struct Refusal {
            const char* label;
            QString sender;
            QByteArray ciphertextBase64;
            QString nonce;
            const char* reason;
        };
        const Refusal refusals[] = {
            {"a flipped bit", alicePublic, b64(tampered).toLatin1(), b64(sealed->nonce), "authentication failed"},
            {"another sender's key", bobPublic, b64(sealed->ciphertext).toLatin1(), b64(sealed->nonce),
             "authentication failed"},
            {"a short nonce", alicePublic, b64(sealed->ciphertext).toLatin1(), b64(sealed->nonce.left(23)),
             "nonce must be 24 bytes"},
            {"a ciphertext that is not Base64", alicePublic, "!!" + b64(sealed->ciphertext).toLatin1(),
             b64(sealed->nonce), "invalid Base64"},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.label);
            // A fresh capture for each refusal keeps an earlier case's message from satisfying
            // this one.
            test::LogCapture logs;
            EXPECT_FALSE(QCoro::waitFor(
                bob.crypto->decryptBinaryDataWithPeerKey(refusal.sender, refusal.ciphertextBase64, refusal.nonce)));
            EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to decrypt from presented-key: ")
                                                            + QString::fromLatin1(refusal.reason)));
        }
    }

    // More large chunks at once than the workers take: the rest open on the event loop.
    QByteArray big(1024 * 1024, 'b');
    const auto sealed = alice.crypto->encryptBinaryRawWithPeerKey(bobPublic, big);
    ASSERT_TRUE(sealed);
    // The tasks are collected before any is awaited, so the openings overlap. Awaiting them one by
    // one would not fill the workers.
    std::vector<QCoro::Task<std::optional<QByteArray>>> openings;
    // Two more than the workers take, so the limit is passed and not just reached.
    for (int i = 0; i < CryptoService::kMaxChunkOpeningsInWorkers + 2; ++i)
        openings.push_back(bob.crypto->decryptBinaryDataWithPeerKey(alicePublic, b64(sealed->ciphertext).toLatin1(),
                                                                     b64(sealed->nonce)));
    for (auto& opening : openings)
        EXPECT_EQ(QCoro::waitFor(std::move(opening)), big);
}

// A chunk sealer seals off the event loop what encryptBinaryRawWithPeerKey seals on it: the peer
// opens it alike, on either road, and every seal takes a nonce of its own.
TEST_F(CryptoServicePair, ChunksSealedOnAWorkerOpenLikeThoseSealedHere)
{
    for (const qsizetype size : {qsizetype(0), qsizetype(5000), qsizetype(5 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        QByteArray chunk(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            chunk[i] = char(i * 131 % 251);
        // The own and peer keys are settled here on the event loop, and the sealer can then be
        // used from another thread.
        const auto sealer = alice.crypto->chunkSealerForPeer(bobPublic);
        ASSERT_TRUE(sealer);
        // result() blocks until the worker is done, so the lambda may capture the sealer and the
        // chunk by reference.
        const auto sealed = QtConcurrent::run([&] { return sealer->seal(chunk); }).result();
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->nonce.size(), 24);
        EXPECT_EQ(sealed->ciphertext.size(), size + 16);
        EXPECT_EQ(bob.crypto->decryptBytesWithPeerKey(alicePublic, b64(sealed->ciphertext), b64(sealed->nonce)), chunk);
        EXPECT_EQ(QCoro::waitFor(bob.crypto->decryptBinaryDataWithPeerKey(
                      alicePublic, b64(sealed->ciphertext).toLatin1(), b64(sealed->nonce))),
                  chunk);
        // Same sealer and same chunk, now sealed on this thread: the nonce must still differ.
        EXPECT_NE(sealer->seal(chunk)->nonce, sealed->nonce);
        // Sealed by Alice, it does not open as anybody else's.
        EXPECT_FALSE(bob.crypto->decryptBytesWithPeerKey(bobPublic, b64(sealed->ciphertext), b64(sealed->nonce)));
    }

    test::LogCapture logs;
    // A bad peer key is refused when the sealer is requested, not at the first seal, and is logged
    // once.
    EXPECT_FALSE(alice.crypto->chunkSealerForPeer(b64(QByteArray(31, 'k'))));
    EXPECT_EQ(logs.count(QStringLiteral("对端加密公钥 长度非法（expected 32, got 31）")), 1);
}

TEST_F(CryptoServicePair, MalformedPeerKeysAreRefused)
{
    struct Case {
        const char* label;
        QString key;
        // A null warning means that the refusal must stay silent: an empty key leaves no log
        // record at all.
        const char* warning;
    };
    const Case cases[] = {
        { "empty", QString(), nullptr },
        { "31 bytes", b64(QByteArray(31, 'k')), "对端加密公钥 长度非法（expected 32, got 31）" },
        { "33 bytes", b64(QByteArray(33, 'k')), "对端加密公钥 长度非法（expected 32, got 33）" },
        { "not Base64", QStringLiteral("not base64!"), "对端加密公钥 base64 解码失败: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::LogCapture logs;
        EXPECT_FALSE(alice.crypto->encryptMessageWithPeerKey(c.key, QStringLiteral("x")));
        EXPECT_FALSE(alice.crypto->encryptBinaryRawWithPeerKey(c.key, QByteArray("x")));
        EXPECT_FALSE(alice.crypto->decryptBytesWithPeerKey(c.key, QStringLiteral("AAAA"), QStringLiteral("AAAA")));
        // Encrypting text, encrypting bytes and decrypting each check the key for themselves,
        // hence three warnings.
        if (c.warning)
            EXPECT_EQ(logs.count(QString::fromUtf8(c.warning)), 3);
        else
            EXPECT_TRUE(logs.records().empty());
    }
}

TEST_F(CryptoServicePair, SignaturesVerifyOnlyForTheSignedBytesAndKey)
{
    const QString signingKey = *alice.crypto->getSigningPublicKey();
    const QByteArray message("challenge_abc");
    const QString signature = *alice.crypto->signBytes(message);
    // An Ed25519 signature has 64 bytes.
    EXPECT_EQ(base64::decode(signature)->size(), 64);
    EXPECT_TRUE(bob.crypto->verifyBytesWithKey(signingKey, message, signature));
    EXPECT_TRUE(bob.crypto->verifyTextWithKey(signingKey, QStringLiteral("challenge_abc"), signature));
    // Ed25519 signing is deterministic, so the text form must give the very same signature as the
    // UTF-8 bytes.
    EXPECT_EQ(*alice.crypto->signData(QStringLiteral("challenge_abc")), signature);

    QByteArray flipped = *base64::decode(signature);
    flipped[10] = static_cast<char>(flipped[10] ^ 0x40);
    const QByteArray raw = *base64::decode(signature);
    struct Case {
        const char* label;
        QString key;
        QByteArray message;
        QString signature;
    };
    // Each row changes one of key, message and signature and keeps the valid values for the other
    // two.
    const Case cases[] = {
        { "other message", signingKey, QByteArray("challenge_abd"), signature },
        { "other key", *bob.crypto->getSigningPublicKey(), message, signature },
        { "tampered signature", signingKey, message, b64(flipped) },
        { "33-byte key", b64(QByteArray(33, 'k')), message, signature },
        { "key not Base64", QStringLiteral("@@@"), message, signature },
        { "63-byte signature", signingKey, message, b64(raw.left(63)) },
        { "signature not Base64", signingKey, message, QStringLiteral("@@@") },
        { "empty signature", signingKey, message, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(bob.crypto->verifyBytesWithKey(c.key, c.message, c.signature));
    }

    // Alice and Bob have already initialised libsodium in this process, yet a service whose own
    // readiness has not run must still refuse.
    Device unready;
    test::LogCapture logs;
    EXPECT_FALSE(unready.crypto->signBytes(message));
    EXPECT_FALSE(unready.crypto->verifyBytesWithKey(signingKey, message, signature));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Signing key not initialized")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("verify 调用时 libsodium 未初始化")));
}

TEST_F(CryptoServicePair, SealedBoxesOpenOnlyWithTheirKey)
{
    // The key is symmetric and passed in by the caller, so Bob opens Alice's box without either
    // one's key pair.
    const QByteArray key(32, '\x07');
    const QByteArray plain("account key material");
    const auto sealed = alice.crypto->sealWithKey(key, plain);
    ASSERT_TRUE(sealed);
    // The nonce travels in front of the box: 24 bytes of nonce, 20 of text and 16 of tag make 60.
    EXPECT_EQ(base64::decode(*sealed)->size(), 24 + plain.size() + 16);
    EXPECT_EQ(bob.crypto->openWithKey(key, *sealed), plain);
    EXPECT_EQ(bob.crypto->openWithKey(key, *alice.crypto->sealWithKey(key, QByteArray())), QByteArray());

    EXPECT_FALSE(bob.crypto->openWithKey(QByteArray(32, '\x08'), *sealed));
    EXPECT_FALSE(bob.crypto->openWithKey(QByteArray(31, '\x07'), *sealed));
    // Nonce and tag alone need 40 bytes, so 24 bytes and the 30 of the next call are both too
    // short to be a box.
    EXPECT_FALSE(bob.crypto->openWithKey(key, b64(QByteArray(24, 'n'))));
    EXPECT_FALSE(bob.crypto->openWithKey(key, b64(QByteArray(30, 'n'))));
    EXPECT_FALSE(bob.crypto->openWithKey(key, QStringLiteral("***")));

    test::LogCapture logs;
    EXPECT_FALSE(alice.crypto->sealWithKey(QByteArray(16, 'k'), plain));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("sealWithKey 失败: ")));
}

// Messages to and from a peer reuse the key agreed with it: a new own identity must not.
TEST_F(CryptoServicePair, ANewOwnKeyPairSealsAndOpensUnderTheNewKeys)
{
    const QString text = QStringLiteral("before and after");
    // This exchange makes both sides agree a key before the identity changes, so a kept agreement
    // would show up in the checks below.
    const auto before = alice.crypto->encryptMessageWithPeerKey(bobPublic, text);
    ASSERT_EQ(bob.crypto->decryptMessageWithPeerKey(alicePublic, before->ciphertext, before->nonce), text);

    // Bob is not told about the change; the test passes him the new public key explicitly from
    // here on.
    QCoro::waitFor(alice.crypto->generateNewKeyPair());
    const QString aliceNew = *alice.crypto->getPublicKeyPem();
    ASSERT_NE(aliceNew, alicePublic);

    test::LogCapture logs;
    const auto after = alice.crypto->encryptMessageWithPeerKey(bobPublic, text);
    EXPECT_EQ(bob.crypto->decryptMessageWithPeerKey(aliceNew, after->ciphertext, after->nonce), text);
    // Had Alice still sealed under the old agreement, this would open with her old public key.
    EXPECT_FALSE(bob.crypto->decryptMessageWithPeerKey(alicePublic, after->ciphertext, after->nonce));
    const auto toNew = bob.crypto->encryptMessageWithPeerKey(aliceNew, text);
    EXPECT_EQ(alice.crypto->decryptMessageWithPeerKey(bobPublic, toNew->ciphertext, toNew->nonce), text);
    EXPECT_FALSE(alice.crypto->decryptMessageWithPeerKey(bobPublic, before->ciphertext, before->nonce))
        << "a box under the old identity no longer opens";
    // The sealer is requested after the change and so must carry the new identity too.
    const auto chunk = alice.crypto->chunkSealerForPeer(bobPublic)->seal(QByteArray(300 * 1024, 'c'));
    EXPECT_EQ(bob.crypto->decryptBytesWithPeerKey(aliceNew, b64(chunk->ciphertext), b64(chunk->nonce)),
        QByteArray(300 * 1024, 'c'));
}

TEST_F(CryptoServicePair, PeerKeysAreKeptChecked)
{
    CryptoService& keys = *alice.crypto;
    const QString bobSigning = *bob.crypto->getSigningPublicKey();
    keys.storePeerPublicKey(QStringLiteral("bob"), bobPublic);
    keys.storePeerSigningKey(QStringLiteral("bob"), bobSigning);
    EXPECT_TRUE(keys.hasEncryptedConnection(QStringLiteral("bob")));
    EXPECT_EQ(keys.getPeerPublicKeyPem(QStringLiteral("bob")), bobPublic);

    // Rejected texts leave what is kept alone.
    keys.storePeerSigningKey(QStringLiteral("bob"), QString());
    keys.storePeerSigningKey(QStringLiteral("bob"), b64(QByteArray(31, 's')));
    keys.storePeerPublicKey(QStringLiteral("bob"), QStringLiteral("%%%"));
    EXPECT_EQ(keys.getPeerSigningKey(QStringLiteral("bob")), bobSigning);
    EXPECT_EQ(keys.getPeerPublicKeyPem(QStringLiteral("bob")), bobPublic);

    // With neither key pinned there is nothing to go back to, so both kept keys are dropped.
    keys.revertPeerKeysToPinned(QStringLiteral("bob"), std::nullopt, QString());
    EXPECT_FALSE(keys.getPeerPublicKeyPem(QStringLiteral("bob")));
    EXPECT_FALSE(keys.getPeerSigningKey(QStringLiteral("bob")));
    EXPECT_FALSE(keys.hasEncryptedConnection(QStringLiteral("bob")));

    // Alice's key is filed under bob as a wrong entry, so the revert has something to replace.
    keys.storePeerPublicKey(QStringLiteral("bob"), alicePublic);
    keys.revertPeerKeysToPinned(QStringLiteral("bob"), bobPublic, bobSigning);
    EXPECT_EQ(keys.getPeerPublicKeyPem(QStringLiteral("bob")), bobPublic);
    EXPECT_EQ(keys.getPeerSigningKey(QStringLiteral("bob")), bobSigning);

    // Clearing drops the encryption key and the signing key together, including the pinned values
    // just restored.
    keys.clearPeerKeys(QStringLiteral("bob"));
    EXPECT_FALSE(keys.getPeerPublicKeyPem(QStringLiteral("bob")));
    EXPECT_FALSE(keys.getPeerSigningKey(QStringLiteral("bob")));
}
