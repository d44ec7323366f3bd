// Proofs made and checked by devices' sessions restored into accounts of the local account
// service: what the checking side's own view of the channel binds, that only the account's
// membership key makes a proof (the account id, another account's key or a token do not), that a
// proof carries no token, and that a channel whose two ends are one device proves nothing.
#include "app/core/services/account/account_attestation.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/utils/base64.h"
#include "tests/support/account_device.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

const QString kEmail = QStringLiteral("owner@example.org");

class AttestationProofTest : public ::testing::Test {
protected:
    AttestationProofTest()
    {
        service.nowSeconds = [this] { return clock.nowMs() / 1000; };
        prover.signIn(kEmail);
        verifier.signIn(kEmail);
    }

    // The dialer's proof to the listener, as the verifier (the listener) sees the channel.
    AttestationContext context() const
    {
        return AttestationContext{QByteArray(32, '\x2b'), QByteArray(32, '\x2a'), prover.signingKey(),
                                  verifier.signingKey(), AttestationContext::kDialerToListener,
                                  DeviceIdentityClaim::local(prover.deviceId(), prover.name())};
    }
    PeerAttestation issue(const AttestationContext& c) { return *QCoro::waitFor(prover.session().issueAttestation(c)); }
    QString verify(const PeerAttestation& proof, const AttestationContext& c)
    {
        const AttestResult result = QCoro::waitFor(verifier.session().verifyAttestation(proof, c));
        return result.isOk() ? QStringLiteral("ok") : result.reason();
    }
    // A proof whose account part is an HMAC under `key`, signed with the prover's device key.
    PeerAttestation proofUnder(const QByteArray& key, const AttestationContext& c)
    {
        const QByteArray mac = QMessageAuthenticationCode::hash(c.transcript(), key, QCryptographicHash::Sha256);
        return PeerAttestation(base64::encode(mac), *prover.keys->signBytes(c.transcript()), prover.signingKey(),
                               c.identity);
    }

    test::VirtualClock clock{QDateTime::currentDateTime()};
    test::FakeAccountService service;
    test::AccountDevice prover{service, clock, QStringLiteral("server_bbbb"), QStringLiteral("Laptop")};
    test::AccountDevice verifier{service, clock, QStringLiteral("server_aaaa"), QStringLiteral("Office")};
};

TEST_F(AttestationProofTest, AProofVerifiesOnlyAgainstTheViewItWasMadeFor)
{
    const AttestationContext c = context();
    const PeerAttestation proof = issue(c);
    EXPECT_EQ(verify(proof, c), QStringLiteral("ok"));

    struct Case {
        const char* what;
        std::function<void(AttestationContext&)> change;
        QString reason;
    };
    const Case cases[] = {
        {"the listener's direction", [](AttestationContext& v) { v.direction = AttestationContext::kListenerToDialer; },
         QStringLiteral("signing_key_unbound")},
        {"another claim", [](AttestationContext& v) { v.identity = DeviceIdentityClaim(v.identity.did(), "Other", "macOS"); },
         QStringLiteral("identity_unbound")},
        {"one byte of the verifier's challenge", [](AttestationContext& v) { v.listenerChallenge[0] = '\x2c'; },
         QStringLiteral("membership_invalid")},
        {"one byte of the prover's challenge", [](AttestationContext& v) { v.dialerChallenge[31] = '\x2c'; },
         QStringLiteral("membership_invalid")},
        {"another listener", [this](AttestationContext& v) { v.listenerSigningKey = *verifier.keys->getPublicKeyPem(); },
         QStringLiteral("membership_invalid")},
        {"the prover facing itself", [](AttestationContext& v) { v.listenerSigningKey = v.dialerSigningKey; },
         QStringLiteral("reflected")},
    };
    for (const Case& k : cases) {
        AttestationContext view = c;
        k.change(view);
        EXPECT_EQ(verify(proof, view), k.reason) << k.what;
    }
    // The claim carried in a proof is bound by both the membership proof and the signature.
    const PeerAttestation renamed(proof.accountProof(), proof.deviceSig(), proof.signingKey(),
                                  DeviceIdentityClaim(c.identity.did(), QStringLiteral("Other"), c.identity.dt()));
    AttestationContext renamedView = c;
    renamedView.identity = renamed.identity();
    EXPECT_EQ(verify(renamed, renamedView), QStringLiteral("membership_invalid"));
}

TEST_F(AttestationProofTest, OnlyTheAccountsMembershipKeyMakesAProof)
{
    const AttestationContext c = context();
    const QString accountId = prover.accountId();
    test::AccountDevice stranger(service, clock, QStringLiteral("server_cccc"));
    stranger.signIn(QStringLiteral("someone@example.org"));
    const QString accessToken = *QCoro::waitFor(prover.session().getAccessToken());

    struct Case {
        const char* what;
        PeerAttestation proof;
    };
    const Case cases[] = {
        {"keyed with the account id", proofUnder(accountId.toUtf8(), c)},
        {"keyed with a hash of a label and the account id",
         proofUnder(QCryptographicHash::hash("tavlimo-attest-seal-v1" + accountId.toUtf8(), QCryptographicHash::Sha256), c)},
        {"keyed with the account's access token", proofUnder(accessToken.toUtf8(), c)},
        {"the access token itself as the proof",
         PeerAttestation(base64::encode(accessToken.toUtf8()), *prover.keys->signBytes(c.transcript()),
                         prover.signingKey(), c.identity)},
        {"no proof bytes at all", PeerAttestation(QStringLiteral("%%"), *prover.keys->signBytes(c.transcript()),
                                                  prover.signingKey(), c.identity)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(verify(k.proof, c), QStringLiteral("membership_invalid")) << k.what;

    // A device of another account proves its own account, not this one.
    AttestationContext strangers = c;
    strangers.dialerSigningKey = stranger.signingKey();
    const PeerAttestation foreign = *QCoro::waitFor(stranger.session().issueAttestation(strangers));
    EXPECT_EQ(verify(foreign, strangers), QStringLiteral("membership_invalid"));

    // The account's proof with a device signature of another key.
    const PeerAttestation issued = issue(c);
    const PeerAttestation resigned(issued.accountProof(), *stranger.keys->signBytes(c.transcript()),
                                   issued.signingKey(), issued.identity());
    EXPECT_EQ(verify(resigned, c), QStringLiteral("device_sig_invalid"));

    // What a proof carries works nowhere else: it holds no token of the session.
    const QString text = json::dump(issued.toJson());
    EXPECT_FALSE(text.contains(accessToken));
    EXPECT_FALSE(text.contains(QStringLiteral("eyJ"))) << "no JSON Web Token of any kind";
}

TEST_F(AttestationProofTest, ADeviceWithoutTheAccountsKeyRecordNeitherProvesNorChecks)
{
    // Signed in to the account (profile and tokens) but without the keys that only the password
    // unwraps, as a device that knows the account id and holds a token would be.
    test::AccountDevice tokenOnly(service, clock, QStringLiteral("server_dddd"));
    tokenOnly.signIn(kEmail);
    QCoro::waitFor(ZkKeyStore(tokenOnly.keychain, tokenOnly.preferences).deleteRecord());
    AttestationContext c = context();
    c.dialerSigningKey = tokenOnly.signingKey();
    c.identity = DeviceIdentityClaim::local(tokenOnly.deviceId(), tokenOnly.name());
    EXPECT_TRUE(tokenOnly.session().isSignedIn());
    EXPECT_FALSE(QCoro::waitFor(tokenOnly.session().issueAttestation(c)));
    EXPECT_FALSE(QCoro::waitFor(tokenOnly.session().membership()));
    EXPECT_EQ(QCoro::waitFor(tokenOnly.session().verifyAttestation(issue(context()), context())).reason(),
              QStringLiteral("no_membership_key"));
}

TEST_F(AttestationProofTest, NoProofForAChannelOfOneKeyOrWhileSignedOut)
{
    AttestationContext mirrored = context();
    mirrored.listenerSigningKey = mirrored.dialerSigningKey;
    EXPECT_FALSE(QCoro::waitFor(prover.session().issueAttestation(mirrored))) << "a device never proves itself to itself";

    const PeerAttestation proof = issue(context());
    QCoro::waitFor(verifier.session().signOut());
    EXPECT_EQ(verify(proof, context()), QStringLiteral("not_signed_in"));
    EXPECT_FALSE(QCoro::waitFor(verifier.session().membership()));
    EXPECT_FALSE(QCoro::waitFor(verifier.session().issueAttestation(context())));
    EXPECT_FALSE(verifier.session().matchesAccountHint(QStringLiteral("0123456789abcdef"), std::nullopt, clock.nowMs()));
}

} // namespace
} // namespace tavlimo
