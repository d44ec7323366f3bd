/*
 * Covers what stays on the device after sign-in. Two clipboard keys are derived from the user key
 * and the account context, packed with the login parameters into a JSON record, and kept in the
 * keychain by the key store. Reading is strict about form and yields no record on a fault, so
 * callers handle a damaged record like an absent one. A separate list in the preferences holds
 * normalised addresses and no keys.
 */
#include "app/core/services/account/zk/zk_key_store.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/utils/base64.h"
#include "tests/support/log_capture.h"

#include "tests/support/zk_refusal.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// Only the user key id can be varied by argument; a test that needs another field changed edits
// the returned copy.
ClipboardAccountContext context(const QString& userKeyId = QStringLiteral("uk_1"))
{
    return {QStringLiteral("acc_1"), QStringLiteral("tavlimo"), QStringLiteral("https://accounts.test"),
            QStringLiteral("https://tavlimo.test"), userKeyId};
}

SecretBytes userKey(char fill = 'u', int length = 32) { return SecretBytes::copyOf(QByteArray(length, fill)); }

// The inputs are fixed and derivation has no random part, so each call gives an equal record and a
// test can compare two of them.
ZkAccountRecord record()
{
    return ZkAccountRecord {QStringLiteral("Ann@Example.org"), ClipboardAccountKeys::derive(userKey(), context()),
                            QStringLiteral("1.protected"), QByteArray(16, '\x07'), KdfParams::forNewCredentials(), true};
}

Json recordJson() { return *json::parse(record().toJsonText()); }


} // namespace

// The context goes into the HKDF info, so the same user key under another key id or app gives
// unrelated keys. The domain inside the info is what keeps the two keys of one context apart.
TEST(ClipboardAccountKeys, DeriveBindsBothKeysToEveryContextField)
{
    const ClipboardAccountKeys keys = ClipboardAccountKeys::derive(userKey(), context());
    EXPECT_EQ(keys.kwrap().size(), 32u);
    EXPECT_FALSE(keys.kwrap().equals(keys.kauthSeed()));
    // HKDF of the user key with the canonical JSON of the context and the domain as info.
    const QByteArray info = context().info(labels::kClipboardWrapKey);
    // The exact bytes matter: members sorted by name and no blanks. Any other spelling of the same
    // context would derive other keys, and data sealed earlier would no longer open.
    EXPECT_EQ(info, QByteArray(R"({"account_id":"acc_1","app_id":"tavlimo","domain":"tavlimo-clipboard-kwrap-v1",)"
                               R"("issuer":"https://accounts.test","origin":"https://tavlimo.test","user_key_id":"uk_1"})"));
    // Recomputes the key directly from the user key and the text above, so derive() is not merely
    // compared with itself.
    EXPECT_TRUE(keys.kwrap().equals(zkHkdf(userKey().view(), info)));

    const ClipboardAccountKeys otherKeyId = ClipboardAccountKeys::derive(userKey(), context(QStringLiteral("uk_2")));
    EXPECT_FALSE(keys.kwrap().equals(otherKeyId.kwrap()));
    EXPECT_FALSE(keys.kauthSeed().equals(otherKeyId.kauthSeed()));
    ClipboardAccountContext otherApp = context();
    otherApp.appId = QStringLiteral("other");
    EXPECT_FALSE(keys.kwrap().equals(ClipboardAccountKeys::derive(userKey(), otherApp).kwrap()));

    // Exactly 32 bytes are required; one byte less or more is refused instead of being stretched
    // or cut.
    EXPECT_EQ(test::zkRefusalOf([] { ClipboardAccountKeys::derive(userKey('u', 31), context()); }), QStringLiteral("bad_key_length"));
    EXPECT_EQ(test::zkRefusalOf([] { ClipboardAccountKeys::derive(userKey('u', 33), context()); }), QStringLiteral("bad_key_length"));
}

TEST(ZkAccountRecord, RoundTripsEveryField)
{
    const ZkAccountRecord written = record();
    const auto read = ZkAccountRecord::tryParse(written.toJsonText());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->email, written.email);
    EXPECT_EQ(read->keys.context(), written.keys.context());
    EXPECT_TRUE(read->keys.kwrap().equals(written.keys.kwrap()));
    EXPECT_TRUE(read->keys.kauthSeed().equals(written.keys.kauthSeed()));
    EXPECT_EQ(read->protectedUserKey, written.protectedUserKey);
    EXPECT_EQ(read->salt, written.salt);
    EXPECT_EQ(read->kdf, written.kdf);
    EXPECT_TRUE(read->recoveryEnabled);

    // The stored form uses two encodings: the salt is standard base64 with padding, 16 bytes
    // giving 24 characters including "==", while the key texts carry no padding.
    const Json map = recordJson();
    EXPECT_EQ(map["v"], 1);
    EXPECT_EQ(map["salt"], "BwcHBwcHBwcHBwcHBwcHBw==");
    EXPECT_EQ(map["kwrap"].get<std::string>().find('='), std::string::npos);
}

// Each binary member has one accepted spelling. The padded kwrap would be ordinary base64 for 32
// bytes, 43 characters plus "=", and is still refused. Strength and key length are not judged on
// reading, so m = 1024 and a 3-byte kwrap pass and must be checked where they are used.
TEST(ZkAccountRecord, AnythingMissingMistypedOrNonCanonicalReadsAsNone)
{
    struct Case { const char* name; std::function<void(Json&)> change; bool readable; };
    const Case cases[] = {
        {"version 2", [](Json& m) { m["v"] = 2; }, false},
        {"no context", [](Json& m) { m.erase("context"); }, false},
        {"context key not text", [](Json& m) { m["context"]["user_key_id"] = 5; }, false},
        {"url-safe salt", [](Json& m) { m["salt"] = "_w=="; }, false},
        {"unpadded salt", [](Json& m) { m["salt"] = "BwcHBwcHBwcHBwcHBwcHBw"; }, false},
        {"padded kwrap", [](Json& m) { m["kwrap"] = m["kwrap"].get<std::string>() + "="; }, false},
        {"kdf without p", [](Json& m) { m["kdf"].erase("p"); }, false},
        {"email missing", [](Json& m) { m.erase("email"); }, false},
        {"weak kdf still reads", [](Json& m) { m["kdf"]["m"] = 1024; }, true},
        {"short kwrap still reads", [](Json& m) { m["kwrap"] = "AAAA"; }, true},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so that one change does not carry over into the next.
        Json map = recordJson();
        c.change(map);
        EXPECT_EQ(ZkAccountRecord::tryParse(json::dumpUtf8(map)).has_value(), c.readable) << c.name;
    }
    EXPECT_FALSE(ZkAccountRecord::tryParse("not json"));

    // The recovery flag is the lenient member: text instead of a boolean reads as false and the
    // rest of the record is kept.
    Json textFlag = recordJson();
    textFlag["recovery_enabled"] = "true";
    EXPECT_FALSE(ZkAccountRecord::tryParse(json::dumpUtf8(textFlag))->recoveryEnabled);
}

// While the keychain is unavailable, a write returns false, a read gives no record and a delete
// returns normally; no exception reaches the caller in any of the three.
TEST(ZkKeyStore, KeepsTheRecordInTheKeychainAndRefusesPlainFallbacks)
{
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    ZkKeyStore store(keychain, preferences);
    EXPECT_FALSE(QCoro::waitFor(store.readRecord()));
    EXPECT_TRUE(QCoro::waitFor(store.writeRecord(record())));
    EXPECT_TRUE(keychain.peek(ZkKeyStore::kRecordItem));
    EXPECT_EQ(QCoro::waitFor(store.readRecord())->email, QStringLiteral("Ann@Example.org"));
    QCoro::waitFor(store.deleteRecord());
    EXPECT_FALSE(QCoro::waitFor(store.readRecord()));

    // Created after the successful steps, so the messages compared below belong to the failures
    // alone.
    test::LogCapture log;
    keychain.unavailable = true;
    EXPECT_FALSE(QCoro::waitFor(store.writeRecord(record())));
    EXPECT_FALSE(QCoro::waitFor(store.readRecord()));
    QCoro::waitFor(store.deleteRecord());
    // The list must match as a whole: the failed write is the single severe entry, because the
    // keys are then not kept. Failed reads and deletes are warnings.
    EXPECT_EQ(log.messages(LogLevel::Severe),
              QStringList {QStringLiteral("secure storage 写账号密钥失败（不降级明文）: SecureStoreUnavailable")});
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("读取账号密钥失败: SecureStoreUnavailable")));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("删除账号密钥失败: SecureStoreUnavailable")));
    // The refused record must not turn up in the preferences, where keys would lie in plain text.
    EXPECT_TRUE(preferences.keys().isEmpty());
}

// Marking and asking both normalise the address first, so two spellings leave one entry and a
// third spelling still finds it.
TEST(ZkKeyStore, KnownAddressesMatchWhateverTheCaseAndBlanks)
{
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    ZkKeyStore store(keychain, preferences);
    EXPECT_EQ(ZkKeyStore::normalizeEmail(QStringLiteral("  Ann@Example.ORG ")), QStringLiteral("ann@example.org"));
    EXPECT_FALSE(QCoro::waitFor(store.isKnownV1(QStringLiteral("ann@example.org"))));
    QCoro::waitFor(store.markV1(QStringLiteral(" Ann@Example.org")));
    QCoro::waitFor(store.markV1(QStringLiteral("ann@example.org")));
    EXPECT_TRUE(QCoro::waitFor(store.isKnownV1(QStringLiteral("ANN@example.org  "))));
    EXPECT_EQ(preferences.getStringList(ZkKeyStore::kKnownEmailsKey), QStringList {QStringLiteral("ann@example.org")});
}
