/*
 * Checks the cache of keys agreed between our secret key and each peer's public key. The expected
 * keys come straight from libsodium's crypto_box_beforenm, so the cache is measured against the
 * library and not against itself. The tests cover repeated lookups, clearing, unusable peer keys
 * and dropping entries when the cache is full.
 */
#include "app/core/crypto/peer_shared_keys.h"

#include "app/core/utils/guarded_bytes.h"
#include "tests/support/admission_fakes.h"

#include <gtest/gtest.h>

#include <sodium.h>

using namespace tavlimo;

namespace {

std::unique_ptr<GuardedBytes> guardedSecretOf(const test::TestKeyPair& pair)
{
    return GuardedBytes::copyOf(pair.boxSecret.constData(), static_cast<std::size_t>(pair.boxSecret.size()));
}

QByteArray bytesOf(const GuardedBytes* key)
{
    // The bytes are copied inside the callback, so the result does not depend on the pointer after
    // read() returns.
    return key->read([&](const unsigned char* bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(key->size()));
    });
}

QByteArray agreedKey(const test::TestKeyPair& own, const test::TestKeyPair& peer)
{
    QByteArray key(crypto_box_BEFORENMBYTES, Qt::Uninitialized);
    // libsodium expects the peer's public key before our own secret key.
    crypto_box_beforenm(reinterpret_cast<unsigned char*>(key.data()),
        reinterpret_cast<const unsigned char*>(peer.boxPublic.constData()),
        reinterpret_cast<const unsigned char*>(own.boxSecret.constData()));
    return key;
}

} // namespace

TEST(PeerSharedKeys, GiveTheKeyAgreementsResultAndKeepIt)
{
    const auto own = test::TestKeyPair::generate();
    const auto peer = test::TestKeyPair::generate();
    const auto secret = guardedSecretOf(own);
    PeerSharedKeys keys;

    const GuardedBytes* first = keys.with(*secret, peer.boxPublic);
    // A refused key gives a null pointer, which bytesOf would dereference.
    ASSERT_TRUE(first);
    EXPECT_EQ(bytesOf(first), agreedKey(own, peer));
    EXPECT_EQ(bytesOf(first), agreedKey(peer, own)) << "both sides agree on one key";
    // The same pointer, not just equal bytes, shows that the second lookup found the kept entry.
    EXPECT_EQ(keys.with(*secret, peer.boxPublic), first);
    EXPECT_EQ(keys.size(), 1u);

    keys.clear();
    EXPECT_EQ(keys.size(), 0u);
    // The key is looked up anew after clear(); the earlier pointer is not used again.
    EXPECT_EQ(bytesOf(keys.with(*secret, peer.boxPublic)), agreedKey(own, peer));
}

TEST(PeerSharedKeys, RefuseUnusablePeerKeysWithoutRememberingThem)
{
    const auto secret = guardedSecretOf(test::TestKeyPair::generate());
    PeerSharedKeys keys;
    // The all-zero point is of small order: crypto_box refuses it, and so must the cache.
    EXPECT_FALSE(keys.with(*secret, QByteArray(crypto_box_PUBLICKEYBYTES, '\0')));
    // One byte short of a public key's length, so it is refused whatever its content.
    EXPECT_FALSE(keys.with(*secret, QByteArray(crypto_box_PUBLICKEYBYTES - 1, '\x11')));
    EXPECT_EQ(keys.size(), 0u);
}

TEST(PeerSharedKeys, HoldAtMostTheirCapacityDroppingTheOldestFirst)
{
    const auto own = test::TestKeyPair::generate();
    const auto secret = guardedSecretOf(own);
    std::vector<test::TestKeyPair> peers;
    // Three peers more than fit, so the first three have to make room.
    for (std::size_t i = 0; i < PeerSharedKeys::kCapacity + 3; ++i)
        peers.push_back(test::TestKeyPair::generate());
    PeerSharedKeys keys;
    for (const test::TestKeyPair& peer : peers)
        ASSERT_TRUE(keys.with(*secret, peer.boxPublic));
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);

    // The newest are still held; the oldest is agreed again, correctly, without growing the set.
    const GuardedBytes* newest = keys.with(*secret, peers.back().boxPublic);
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);
    EXPECT_EQ(bytesOf(newest), agreedKey(own, peers.back()));
    // The first peer's key was dropped, so this lookup has to agree it again. The size staying at
    // capacity shows that another entry gave way for it.
    EXPECT_EQ(bytesOf(keys.with(*secret, peers.front().boxPublic)), agreedKey(own, peers.front()));
    EXPECT_EQ(keys.size(), PeerSharedKeys::kCapacity);
}
