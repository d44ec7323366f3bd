/*
 * Creates, loads and retires clipboard identities over an in-memory keychain, and checks which
 * stored records are accepted. Each service call goes through the scoped secrets and the platform
 * storage to a keychain that yields, logs the call and passes it on to the memory store. Tests
 * reach into that memory store directly to plant or inspect a record, which leaves no trace in the
 * log. Nearly every step uses a newly built service, so what one step knows of another can only
 * have come through the stored record.
 */
#include "app/core/platform/secure_store.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_identity_service.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

#include "tests/support/qt_printers.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::waitForThrow;

namespace {

// A keychain whose every call yields to the event loop first, as the real one does, and that
// logs the calls in the order they reach it.
class YieldingKeychain final : public SecureStore {
public:
    // The zero-length sleep gives other pending coroutines a turn before the call is logged.
    // Without it each call would run straight through, and the concurrency test could not notice
    // interleaving.
    QCoro::Task<SecureReadResult> read(QString key) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log.append(QStringLiteral("read ") + key);
        SecureReadResult result = co_await memory.read(key);
        co_return result;
    }
    QCoro::Task<bool> write(QString key, QByteArray value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log.append(QStringLiteral("write ") + key);
        const bool written = co_await memory.write(key, value);
        co_return written;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log.append(QStringLiteral("remove ") + key);
        const bool removed = co_await memory.remove(key);
        co_return removed;
    }

    // Public so that tests can seed, peek or make the store unavailable without passing through
    // the yielding calls.
    MemorySecureStore memory;
    QStringList log;
};

const QString kScope = QStringLiteral("acct_1.https_clipboard.example");
// The full item name, prefix and scope, under which the service keeps its record. The direct
// access in store() and stored() works only while this matches what the service builds.
const QString kItem = QStringLiteral("tavlimo.clipboard.identity.v2.") + kScope;

class ClipboardIdentities : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    YieldingKeychain keychain;
    PlatformClipboardSecretStorage storage {keychain};

    // Returned by value. In calls such as waitFor(service().load()) the temporary lives until the
    // whole expression ends, so it outlasts the coroutine.
    ClipboardIdentityService service(const QString& scope = kScope)
    {
        return ClipboardIdentityService(*crypto, ScopedSecrets(storage, scope));
    }
    void store(const QString& text) { QCoro::waitFor(keychain.memory.write(kItem, text.toUtf8())); }
    std::optional<QString> stored() const
    {
        // Keeps a missing record apart from one that is present but empty.
        const auto value = keychain.memory.peek(kItem);
        return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
    }
    // A valid record with one member replaced (or removed when `value` is null).
    QString recordWith(const char* member, std::optional<Json> value)
    {
        Json record = json::parse(*stored()).value();
        if (value)
            record[member] = *value;
        else
            record.erase(member);
        return json::dump(record);
    }
};

} // namespace

TEST_F(ClipboardIdentities, CreatesAnIdentityThatLoadsBackTheSame)
{
    auto created = QCoro::waitFor(service().create());
    ASSERT_TRUE(created);
    // 24 bytes make 32 base64 characters with no padding; the 32-byte public key below makes 43.
    // The storage key is raw bytes, so its 32 is a byte count.
    EXPECT_EQ(created->deviceId().size(), 32);
    EXPECT_EQ(created->instanceId().size(), 32);
    EXPECT_EQ(created->signingPublicKey().size(), 43);
    EXPECT_FALSE(created->signingPublicKey().contains(u'='));
    EXPECT_EQ(created->storageKey().size(), 32);

    const Json record = json::parse(*stored()).value();
    // The first 14 characters pin two things: version comes first, and it is a string and not a
    // number.
    EXPECT_EQ(json::dump(record).left(14), R"({"version":"2")");
    auto loaded = QCoro::waitFor(service().load());
    EXPECT_EQ(loaded->deviceId(), created->deviceId());
    EXPECT_EQ(loaded->instanceId(), created->instanceId());
    EXPECT_EQ(loaded->signingPublicKey(), created->signingPublicKey());
    EXPECT_EQ(QByteArray(loaded->storageKey().toByteArray()), created->storageKey().toByteArray());

    // Disposing overwrites the storage key with zeros and keeps its length, and disposes of the
    // signing keys with it.
    loaded->dispose();
    EXPECT_EQ(loaded->storageKey().toByteArray(), QByteArray(32, '\0'));
    EXPECT_TRUE(loaded->signingKeyPair().isDisposed());

    QCoro::waitFor(service().retire());
    EXPECT_FALSE(stored());
    EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().load()));
}

TEST_F(ClipboardIdentities, LoadRefusesEveryRecordThatIsNotExactlyRight)
{
    // Has to come before the table, because recordWith() edits the record this stores.
    QCoro::waitFor(service().create());
    const QString valid = *stored();
    const auto b64 = [](qsizetype length) { return Json(protocol::b64(QByteArray(length, '\x07')).toStdString()); };
    struct Case {
        const char* what;
        QString record;
    };
    // Each record differs from a valid one in one respect where possible. 23 bytes encode to 31
    // characters, so adding "=" gives the expected 32 and only the padding is wrong. Likewise "+"
    // and "/" replace one character of the storage key, which leaves its length right and only the
    // alphabet wrong, as the URL-safe form uses "-" and "_".
    const std::vector<Case> cases = {
        {"extra member", recordWith("note", Json("x"))},
        {"no instance id", recordWith("instance_id", std::nullopt)},
        {"version as a number", recordWith("version", Json(2))},
        {"version 1", recordWith("version", Json("1"))},
        {"padded device id", recordWith("device_id", Json(protocol::b64(QByteArray(23, 'd')).toStdString() + "="))},
        {"23-byte device id", recordWith("device_id", b64(23))},
        {"25-byte device id", recordWith("device_id", b64(25))},
        {"storage key with +", recordWith("storage_key", Json("+" + b64(32).get<std::string>().substr(1)))},
        {"storage key with /", recordWith("storage_key", Json("/" + b64(32).get<std::string>().substr(1)))},
        {"31-byte seed", recordWith("signing_seed", b64(31))},
        {"not JSON", QStringLiteral("{\"version\":")},
        {"not an object", QStringLiteral("[]")},
        {"empty", QString()},
    };
    for (const Case& c : cases) {
        store(c.record);
        EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().load())) << c.what;
    }
    // The unchanged record loads again, so the refusals above were due to the edits and not to the
    // way records are planted.
    store(valid);
    EXPECT_TRUE(QCoro::waitFor(service().load()));
}

TEST_F(ClipboardIdentities, CreateNeverReplacesAStoredRecord)
{
    // Presence alone blocks create, even when load would refuse the content. Replacing such a
    // record would destroy keys that might still be recovered, so it must also be unchanged
    // afterwards.
    for (const QString& existing : {QString(), QStringLiteral("garbage")}) {
        store(existing);
        EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().create()));
        EXPECT_EQ(stored(), existing);
    }
}

TEST_F(ClipboardIdentities, ALockedKeychainMakesTheIdentityUnavailable)
{
    // Retire has to fail as well: reporting success would claim a removal that did not happen.
    keychain.memory.unavailable = true;
    EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().create()));
    EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().load()));
    EXPECT_TRUE(waitForThrow<ClipboardIdentityUnavailable>(service().retire()));
}

TEST_F(ClipboardIdentities, ConcurrentCreatesRunOneAfterTheOther)
{
    // Named variables, because both services must outlive the tasks that are pending at the same
    // time. Their scopes differ but they share one storage.
    auto first = service(QStringLiteral("scope-a"));
    auto second = service(QStringLiteral("scope-b"));
    // Both tasks exist before either is waited for, so they have the chance to overlap.
    auto a = first.create();
    auto b = second.create();
    auto identityA = QCoro::waitFor(std::move(a));
    auto identityB = QCoro::waitFor(std::move(b));
    EXPECT_NE(identityA->deviceId(), identityB->deviceId());
    const QString itemA = QStringLiteral("tavlimo.clipboard.identity.v2.scope-a");
    const QString itemB = QStringLiteral("tavlimo.clipboard.identity.v2.scope-b");
    // Each create reads to see that nothing is stored, writes, then reads the record back. All
    // three calls for scope-a must come before the first for scope-b; if the two overlapped, the
    // yields would let "read" of scope-b in before "write" of scope-a.
    EXPECT_EQ(keychain.log, (QStringList {"read " + itemA, "write " + itemA, "read " + itemA, "read " + itemB,
                                          "write " + itemB, "read " + itemB}));
}
