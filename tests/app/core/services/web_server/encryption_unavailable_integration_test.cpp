// A device whose keychain cannot be read at start, on the production server composition: a
// connection is told that encryption is unavailable instead of being led through the code road,
// nothing is written over the stored identity, and once the keychain answers again the next
// connection gets the identity it holds (or, after a confirmed miss, a new stored one).
#include "app/core/platform/preference_store.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/messaging_node.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// The key record of an identity made earlier on this device.
QByteArray earlierIdentity()
{
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    CryptoService keys(keychain, preferences, Clock::system());
    QCoro::waitFor(keys.ensureReady());
    return *keychain.peek(CryptoService::kKeyRecordName);
}

QString publicKeyOf(const QByteArray& record)
{
    return *json::stringField(*json::parse(record), "identityPublic");
}

struct LockedStart {
    const char* name;
    bool identityStored;
};

class EncryptionUnavailable : public ::testing::TestWithParam<LockedStart> {};

TEST_P(EncryptionUnavailable, IsToldToTheClientAndNeverReplacesTheIdentity)
{
    const std::optional<QByteArray> stored
        = GetParam().identityStored ? std::optional(earlierIdentity()) : std::nullopt;
    test::MessagingNode node(test::findFreePortBlock(10), Clock::system(), [&](MemorySecureStore& keychain) {
        if (stored)
            QCoro::waitFor(keychain.write(CryptoService::kKeyRecordName, *stored));
        keychain.unavailable = true;
    });
    ASSERT_TRUE(node.start());
    ASSERT_FALSE(node.keys->encryptionAvailable());

    test::TestWebSocketClient refused;
    ASSERT_TRUE(refused.open(test::deviceSocketUrl(node.port(), Json{{"id", "web_locked"}, {"name", "Phone"}})));
    ASSERT_TRUE(refused.waitForType(QStringLiteral("disconnect")));
    const Json error = *refused.last(QStringLiteral("error"));
    EXPECT_EQ(error["code"], "ENCRYPTION_UNAVAILABLE");
    EXPECT_EQ(refused.last(QStringLiteral("disconnect")).value()["reason"], "encryption_unavailable");
    EXPECT_TRUE(refused.ofType(QStringLiteral("handshake")).empty());
    EXPECT_TRUE(refused.ofType(QStringLiteral("verification_required")).empty());
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_EQ(node.shownCode(), QString());
    EXPECT_EQ(node.keychain.peek(CryptoService::kKeyRecordName), stored) << "nothing written while locked";

    node.keychain.unavailable = false;
    test::TestWebSocketClient admitted;
    ASSERT_TRUE(admitted.open(test::deviceSocketUrl(node.port(), Json{{"id", "web_unlocked"}, {"name", "Phone"}})));
    ASSERT_TRUE(admitted.waitForType(QStringLiteral("verification_required")));
    const QString presented = *json::stringField(*admitted.last(QStringLiteral("handshake")), "publicKey");
    ASSERT_TRUE(node.keychain.peek(CryptoService::kKeyRecordName).has_value());
    if (stored) {
        EXPECT_EQ(presented, publicKeyOf(*stored)) << "the identity that peers pinned";
        EXPECT_EQ(*node.keychain.peek(CryptoService::kKeyRecordName), *stored);
    } else {
        EXPECT_EQ(presented, publicKeyOf(*node.keychain.peek(CryptoService::kKeyRecordName)));
    }
    EXPECT_TRUE(node.keys->encryptionAvailable());
}

INSTANTIATE_TEST_SUITE_P(KeychainLockedAtStart, EncryptionUnavailable,
                         ::testing::Values(LockedStart{"WithAStoredIdentity", true}, LockedStart{"WithNone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlimo
