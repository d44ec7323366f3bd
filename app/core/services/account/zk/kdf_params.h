#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <vector>

namespace tavlimo {

// The Argon2id cost of one set of credentials, as the account service stores it beside the salt.
struct KdfParams {
    QString alg;
    qint64 m = 0; // memory in KiB
    qint64 t = 0; // passes
    qint64 p = 0; // lanes

    // What registration and password reset use for new credentials.
    static KdfParams forNewCredentials() { return {QStringLiteral("argon2id"), 65536, 3, 4}; }

    // {"alg", "m", "t", "p"}, in this order.
    Json toJson() const;
    // Reads without validating: "alg" text and "m", "t", "p" integers (1.0 or "4" do not count);
    // ZkKdfException "invalid_kdf_params" otherwise.
    static KdfParams fromJson(const Json& value);
    // The bounds cap what an account service can make this device compute (1 GiB, 10 passes,
    // 16 lanes) and refuse what is too cheap to protect a password. ZkKdfException
    // "invalid_kdf_params" or "kdf_params_too_weak".
    void validate() const;
    // The per-component maximum over all, as argon2id: it never lowers any component.
    static KdfParams strongest(const std::vector<KdfParams>& all);

    bool operator==(const KdfParams& other) const = default;
};

} // namespace tavlimo
