#pragma once
#include "tests/support/admission_fakes.h"

namespace tavlimo::test {

// One simulated device's X25519 and Ed25519 keys for the envelope tests, with the signing key at
// hand as text for the peer that checks this device's signatures.
class SodiumEnvelopeCrypto : public FakeAdmissionCrypto {
public:
    QString signingPublicKey() const { return keys.signPublicBase64(); }
};

} // namespace tavlimo::test
