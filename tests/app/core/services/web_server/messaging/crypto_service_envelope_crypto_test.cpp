/*
 * Checks that the real CryptoService and a separate libsodium implementation can open each other's
 * envelopes and verify each other's signatures. One test seals from service to peer and then back,
 * with a non-ASCII text on the way out, and ends with a mismatched box that has to stay shut.
 */
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

// The device's own CryptoService speaks the same boxes and signatures as a peer that writes
// them with plain libsodium, as the browser client does: envelopes go both ways.
TEST(CryptoServiceEnvelopeCrypto, OpensAndSealsEnvelopesOfAPlainLibsodiumPeer)
{
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
    CryptoService service(keychain, preferences, clock);
    QCoro::waitFor(service.ensureReady());
    const PeerCrypto& own = service;
    test::SodiumEnvelopeCrypto peer;

    // A 32-byte public key gives 44 characters of padded base64, so despite the method's name this
    // is the bare key text and has no PEM armour.
    ASSERT_EQ(own.getPublicKeyPem().value_or(QString()).size(), 44);
    const auto toPeer = own.encryptMessageWithPeerKey(peer.getPublicKeyPem().value(), QStringLiteral("to the peer ✓"));
    ASSERT_TRUE(toPeer);
    EXPECT_EQ(peer.decryptMessageWithPeerKey(own.getPublicKeyPem().value_or(QString()), toPeer->ciphertext, toPeer->iv),
              QStringLiteral("to the peer ✓"));
    // The signature covers the UTF-8 bytes of the ciphertext text, not the plaintext, so it can be
    // checked before anything is opened.
    const auto signature = own.signBytes(toPeer->ciphertext.toUtf8());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(peer.verifyTextWithKey(*service.getSigningPublicKey(), toPeer->ciphertext, *signature));

    const auto fromPeer = peer.encryptMessageWithPeerKey(own.getPublicKeyPem().value_or(QString()), QStringLiteral("from the peer"));
    EXPECT_EQ(own.decryptMessageWithPeerKey(peer.getPublicKeyPem().value(), fromPeer->ciphertext, fromPeer->iv),
              QStringLiteral("from the peer"));
    EXPECT_TRUE(own.verifyTextWithKey(peer.signingPublicKey(), fromPeer->ciphertext,
                                      *peer.signBytes(fromPeer->ciphertext.toUtf8())));
    // A box opens only with the iv it was sealed with; pairing this ciphertext with the other
    // envelope's iv must give an empty result.
    EXPECT_FALSE(own.decryptMessageWithPeerKey(peer.getPublicKeyPem().value(), fromPeer->ciphertext, toPeer->iv));
}
