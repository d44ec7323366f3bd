// Proofs made and checked by two devices' sessions against the local account service: what the
// checking side's own view of the channel binds, what a token must satisfy, and the one forced
// key-set fetch for a key id the cached set lacks.
#include "app/core/services/account/account_attestation.h"
#include "app/core/utils/base64.h"
#include "tests/support/account_device.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using Route = test::FakeAccountService::Route;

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
        return AttestationContext{QByteArray(32, '\x2a'), prover.signingKey(), verifier.signingKey(),
                                  AttestationContext::kDialerToListener,
                                  DeviceIdentityClaim::local(prover.deviceId(), prover.name())};
    }
    PeerAttestation issue(const AttestationContext& c) { return *QCoro::waitFor(prover.session().issueAttestation(c)); }
    QString verify(const PeerAttestation& proof, const AttestationContext& c)
    {
        const AttestResult result = QCoro::waitFor(verifier.session().verifyAttestation(proof, c));
        return result.isOk() ? QStringLiteral("ok") : result.reason();
    }
    // A proof around any token, sealed and signed with the prover's keys.
    PeerAttestation proofWithToken(const QString& token, const AttestationContext& c)
    {
        return PeerAttestation(*prover.keys->sealWithKey(attestSealKey(prover.accountId()), token.toUtf8()),
                               *prover.keys->signBytes(c.transcript()), prover.signingKey(), c.identity);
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
        {"one byte of the challenge", [](AttestationContext& v) { v.challenge[0] = '\x2b'; },
         QStringLiteral("device_sig_invalid")},
        {"the listener's key", [this](AttestationContext& v) { v.listenerSigningKey = prover.signingKey(); },
         QStringLiteral("device_sig_invalid")},
    };
    for (const Case& k : cases) {
        AttestationContext view = c;
        k.change(view);
        EXPECT_EQ(verify(proof, view), k.reason) << k.what;
    }
    // The claim carried in a proof is bound by the signature too.
    const PeerAttestation renamed(proof.jwtSealed(), proof.deviceSig(), proof.signingKey(),
                                  DeviceIdentityClaim(c.identity.did(), QStringLiteral("Other"), c.identity.dt()));
    AttestationContext renamedView = c;
    renamedView.identity = renamed.identity();
    EXPECT_EQ(verify(renamed, renamedView), QStringLiteral("device_sig_invalid"));
}

TEST_F(AttestationProofTest, TheTokenMustBeValidWithinAMinuteAndOfTheVerifiersAccount)
{
    const AttestationContext c = context();
    struct Case {
        const char* what;
        QString token;
        QString reason;
    };
    const Case cases[] = {
        {"expired 59 s ago", service.mintAccessToken(prover.accountId(), -59), QStringLiteral("ok")},
        {"expired 61 s ago", service.mintAccessToken(prover.accountId(), -61), QStringLiteral("jwt_expired")},
        {"another account's token", service.mintAccessToken(QStringLiteral("acc_other"), 600),
         QStringLiteral("account_mismatch")},
        {"no token at all", QStringLiteral("not-a-token"), QStringLiteral("jwt_malformed_token")},
    };
    for (const Case& k : cases)
        EXPECT_EQ(verify(proofWithToken(k.token, c), c), k.reason) << k.what;

    PeerAttestation notUtf8(*prover.keys->sealWithKey(attestSealKey(prover.accountId()), QByteArray("\xff\xfe")),
                            *prover.keys->signBytes(c.transcript()), prover.signingKey(), c.identity);
    EXPECT_EQ(verify(notUtf8, c), QStringLiteral("seal_payload_invalid"));
    PeerAttestation otherSeal(*prover.keys->sealWithKey(attestSealKey(QStringLiteral("acc_other")), QByteArray("t")),
                              *prover.keys->signBytes(c.transcript()), prover.signingKey(), c.identity);
    EXPECT_EQ(verify(otherSeal, c), QStringLiteral("seal_open_failed"));
}

TEST_F(AttestationProofTest, AnUnknownKeyIdForcesExactlyOneKeySetFetch)
{
    const AttestationContext c = context();
    const PeerAttestation proof = issue(c);
    const test::HttpReply withoutKeys = test::HttpReply::json(200, Json{{"keys", Json::array()}});

    service.failNext(Route::jwks, withoutKeys);
    int before = service.requestCount(Route::jwks);
    test::AccountDevice fresh(service, clock, QStringLiteral("server_dddd"));
    fresh.signIn(kEmail);
    before = service.requestCount(Route::jwks);
    service.failNext(Route::jwks, withoutKeys);
    const AttestResult first = QCoro::waitFor(fresh.session().verifyAttestation(proof, c));
    // The cached set (none yet) gives nothing, a fetch gives an empty set: the key id is unknown,
    // the forced fetch finds it.
    EXPECT_TRUE(first.isOk()) << first.reason().toStdString();
    EXPECT_EQ(service.requestCount(Route::jwks) - before, 2);

    test::AccountDevice stale(service, clock, QStringLiteral("server_eeee"));
    stale.signIn(kEmail);
    before = service.requestCount(Route::jwks);
    service.failNext(Route::jwks, withoutKeys, 2);
    const AttestResult still = QCoro::waitFor(stale.session().verifyAttestation(proof, c));
    EXPECT_EQ(still.reason(), QStringLiteral("jwt_unknown_kid"));
    EXPECT_EQ(service.requestCount(Route::jwks) - before, 2);
}

TEST_F(AttestationProofTest, NoProofWithoutASessionAndNoCheckWhileSignedOut)
{
    test::AccountDevice signedOut(service, clock, QStringLiteral("server_ffff"));
    EXPECT_FALSE(QCoro::waitFor(signedOut.session().issueAttestation(context())));
    EXPECT_EQ(QCoro::waitFor(signedOut.session().verifyAttestation(issue(context()), context())).reason(),
              QStringLiteral("not_signed_in"));
    EXPECT_FALSE(signedOut.session().matchesAccountHint(QStringLiteral("0123456789abcdef"), std::nullopt, clock.nowMs()));
}

} // namespace
} // namespace tavlimo
