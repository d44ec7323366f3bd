#pragma once

#include <QByteArrayView>

#include <memory>
#include <optional>

struct evp_pkey_st;

namespace tavlimo::crypto {

// An RSA public key for signature checks, over OpenSSL 3.
class RsaPublicKey {
public:
    // From the modulus and the public exponent as unsigned big-endian bytes (the "n" and "e"
    // of a JSON Web Key); nullopt when OpenSSL does not accept them as a key.
    static std::optional<RsaPublicKey> fromModulusAndExponent(QByteArrayView modulus, QByteArrayView exponent);

    // RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017; "RS256"). False on any mismatch or error.
    bool verifySha256(QByteArrayView message, QByteArrayView signature) const;

private:
    explicit RsaPublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}

    std::shared_ptr<evp_pkey_st> key_;
};

} // namespace tavlimo::crypto
