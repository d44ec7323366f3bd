#pragma once

// A browser identity as the browser client keeps it in its storage: its id and both key pairs,
// made fresh for each test so the program can be told to trust it before the page connects.

#include <QString>

namespace tavlimo::test {

struct BrowserIdentity {
    QString deviceId = QStringLiteral("web_e2e0a1b2c3d4e5f6a7b8c9d0");
    QString publicKey, secretKey, signingPublicKey, signingSecretKey;

    BrowserIdentity();
    // The JSON text the page reads from its storage.
    QString stored() const;
};

} // namespace tavlimo::test
