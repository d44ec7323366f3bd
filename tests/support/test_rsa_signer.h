#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

namespace tavlimo::test {

// An RSA-2048 key made for the test run, to mint RS256 tokens as an account service does.
class TestRsaSigner {
public:
    // One key per process: generating it takes a moment.
    static const TestRsaSigner& shared();
    // A key of its own, for a service that rotated its keys.
    TestRsaSigner();

    // The key's public JWK: {"kty": "RSA", "kid", "use": "sig", "alg": "RS256", "n", "e"}.
    Json jwk(const QString& kid) const;
    QByteArray signSha256(const QByteArray& message) const;
    // header.payload.signature, each part unpadded URL-safe Base64 of the compact JSON.
    QString compactJwt(const Json& header, const Json& payload) const;

private:
    std::shared_ptr<evp_pkey_st> key_;
};

} // namespace tavlimo::test
