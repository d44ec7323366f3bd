// The membership keys of an account: the same for every device that unwrapped the account's
// user key, different for any other user key or account binding, and apart from each other.
#include "app/core/services/account/account_membership.h"

#include "app/core/services/account/zk/clipboard_account_keys.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// The baseline binding. The tests copy it and change one field at a time, so a difference in the
// keys can be traced to that field.
const ClipboardAccountContext kContext{QStringLiteral("acc_1"), QStringLiteral("tavlimo"),
                                       QStringLiteral("https://accounts.example"), QStringLiteral("https://tavlimo.test"),
                                       QStringLiteral("uk_1")};
constexpr qint64 kNow = 1'760'000'000'000;

// Runs the whole derivation from scratch: a 32-byte user key filled with one byte, then the
// clipboard account keys bound to the context, then the membership. Equal arguments therefore
// stand for two devices that hold the same user key.
AccountMembership membershipOf(char userKeyByte, const ClipboardAccountContext& context = kContext)
{
    return AccountMembership::derive(
        ClipboardAccountKeys::derive(SecretBytes::copyOf(QByteArray(32, userKeyByte)), context));
}

// The two memberships share no state, so their equal proofs and hints show that neither the
// derivation nor prove() mixes in anything random or local to a device.
TEST(AccountMembershipTest, EveryDeviceOfTheAccountDerivesTheSameKeys)
{
    const QByteArray transcript("transcript");
    const AccountMembership first = membershipOf('\x01');
    const AccountMembership second = membershipOf('\x01');
    EXPECT_EQ(first.prove(transcript), second.prove(transcript));
    EXPECT_EQ(first.prove(transcript).size(), 32);
    EXPECT_TRUE(second.verifies(transcript, first.prove(transcript)));
    EXPECT_EQ(first.hintAt(kNow), second.hintAt(kNow));
    EXPECT_TRUE(second.matchesHint(first.hintAt(kNow), std::nullopt, kNow));
}

TEST(AccountMembershipTest, AnotherUserKeyOrBindingGivesOtherKeys)
{
    const QByteArray transcript("transcript");
    const AccountMembership account = membershipOf('\x01');
    ClipboardAccountContext rotated = kContext;
    rotated.userKeyId = QStringLiteral("uk_2");
    ClipboardAccountContext otherAccount = kContext;
    otherAccount.accountId = QStringLiteral("acc_2");
    // The last two rows keep the user key bytes and change just the context, so they fail if the
    // key id or the account id stops entering the derivation. The first row does the reverse: same
    // context, other bytes.
    const struct {
        const char* what;
        AccountMembership other;
    } cases[] = {
        {"another user key under the same account id", membershipOf('\x02')},
        {"the account's next user key", membershipOf('\x01', rotated)},
        {"another account id", membershipOf('\x01', otherAccount)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.other.verifies(transcript, account.prove(transcript))) << c.what;
        EXPECT_FALSE(c.other.matchesHint(account.hintAt(kNow), std::nullopt, kNow)) << c.what;
    }
}

// The last check rebuilds a hint with the proof key. kNow falls into hour 488888, and the first 8
// bytes of the proof over that text, written as hex, have the form of a hint. If both purposes
// shared one key, the two strings would be equal.
TEST(AccountMembershipTest, AProofCoversItsWholeTranscriptAndIsNoHint)
{
    const AccountMembership account = membershipOf('\x01');
    const QByteArray proof = account.prove("transcript");
    EXPECT_FALSE(account.verifies("transcripT", proof));
    // A proof counts at its full 32 bytes only; a correct 31-byte prefix or an empty value must
    // not pass as a partial match.
    EXPECT_FALSE(account.verifies("transcript", proof.left(31)));
    EXPECT_FALSE(account.verifies("transcript", QByteArray()));
    // The hint key is a key of its own: a published hint says nothing about the proof key.
    EXPECT_NE(QString::fromLatin1(account.prove(QByteArray::number(kNow / 3'600'000)).left(8).toHex()),
              account.hintAt(kNow));
}

} // namespace
} // namespace tavlimo
