#include "app/core/crypto/peer_shared_keys.h"

#include "app/core/utils/guarded_bytes.h"

#include <gtest/gtest.h>

#include <sodium.h>

using namespace tavlimo;

namespace {

struct BoxKeyPair {
    QByteArray publicKey = QByteArray(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secretKey = QByteArray(crypto_box_SECRETKEYBYTES, Qt::Uninitialized);

    BoxKeyPair()
    {
        crypto_box_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    std::unique_ptr<GuardedBytes> guardedSecret() const
    {
        return GuardedBytes::copyOf(secretKey.constData(), static_cast<std::size_t>(secretKey.size()));
    }
};

QByteArray bytesOf(const GuardedBytes* key)
{
    return key->read([&](const unsigned char* bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(key->size()));
    });
}

QByteArray agreedKey(const BoxKeyPair& own, const BoxKeyPair& peer)
{
    QByteArray key(crypto_box_BEFORENMBYTES, Qt::Uninitialized);
    crypto_box_beforenm(reinterpret_cast<unsigned char*>(key.data()),
        reinterpret_cast<const unsigned char*>(peer.publicKey.constData()),
        reinterpret_cast<const unsigned char*>(own.secretKey.constData()));
    return key;
}

} // namespace

TEST(PeerSharedKeys, GiveTheKeyAgreementsResultAndKeepIt)
{
    ASSERT_GE(sodium_init(), 0);
    const BoxKeyPair own;
    const BoxKeyPair peer;
    const auto secret = own.guardedSecret();
    PeerSharedKeys keys;

    const GuardedBytes* first = keys.with(*secret, peer.publicKey);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytesOf(first), agreedKey(own, peer));
    EXPECT_EQ(bytesOf(first), agreedKey(peer, own)) << "both sides agree on one key";
    EXPECT_EQ(keys.with(*secret, peer.publicKey), first);
    EXPECT_EQ(keys.size(), 1u);

    keys.clear();
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(bytesOf(keys.with(*secret, peer.publicKey)), agreedKey(own, peer));
}

TEST(PeerSharedKeys, RefuseUnusablePeerKeysWithoutRememberingThem)
{
    ASSERT_GE(sodium_init(), 0);
    const auto secret = BoxKeyPair().guardedSecret();
    PeerSharedKeys keys;
    // The all-zero point is of small order: crypto_box refuses it, and so must the cache.
    EXPECT_FALSE(keys.with(*secret, QByteArray(crypto_box_PUBLICKEYBYTES, '\0')));
    EXPECT_FALSE(keys.with(*secret, QByteArray(crypto_box_PUBLICKEYBYTES - 1, '\x11')));
    EXPECT_EQ(keys.size(), 0u);
}

TEST(PeerSharedKeys, HoldAtMostTheirCapacityDroppingTheOldestFirst)
{
    ASSERT_GE(sodium_init(), 0);
    const BoxKeyPair own;
    const auto secret = own.guardedSecret();
    std::vector<BoxKeyPair> peers(PeerSharedKeys::kCapacity + 3);
    PeerSharedKeys keys;
    for (const BoxKeyPair& peer : peers)
        ASSERT_TRUE(keys.with(*secret, peer.publicKey));
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);

    // The newest are still held; the oldest is agreed again, correctly, without growing the set.
    const GuardedBytes* newest = keys.with(*secret, peers.back().publicKey);
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);
    EXPECT_EQ(bytesOf(newest), agreedKey(own, peers.back()));
    EXPECT_EQ(bytesOf(keys.with(*secret, peers.front().publicKey)), agreedKey(own, peers.front()));
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);
}
