/*
 * Reads, writes, bounds and combines Argon2id costs; fromJson checks only types, so its callers
 * run validate before they spend the cost.
 */
#include "app/core/services/account/zk/kdf_params.h"

#include "app/core/services/account/zk/zk_kdf_exception.h"

#include <algorithm>

namespace tavlimo {

Json KdfParams::toJson() const
{
    Json map = Json::object();
    map["alg"] = json::toStd(alg);
    map["m"] = m;
    map["t"] = t;
    map["p"] = p;
    return map;
}

KdfParams KdfParams::fromJson(const Json& value)
{
    const auto alg = json::stringField(value, "alg");
    const auto m = json::integerField(value, "m");
    const auto t = json::integerField(value, "t");
    const auto p = json::integerField(value, "p");
    if (!alg || !m || !t || !p)
        throw ZkKdfException(QStringLiteral("invalid_kdf_params"));
    return KdfParams {*alg, *m, *t, *p};
}

void KdfParams::validate() const
{
    // The caps are tested before the minimums: m = 2097152 with t = 1 gives "invalid_kdf_params",
    // not "kdf_params_too_weak".
    if (alg != QLatin1String("argon2id") || m > 1048576 || t > 10 || p < 1 || p > 16)
        throw ZkKdfException(QStringLiteral("invalid_kdf_params"));
    if (m < 65536 || t < 3)
        throw ZkKdfException(QStringLiteral("kdf_params_too_weak"));
}

KdfParams KdfParams::strongest(const std::vector<KdfParams>& all)
{
    KdfParams result {QStringLiteral("argon2id"), 0, 0, 0};
    for (const KdfParams& params : all) {
        // Each component is raised on its own: {65536, 5, 1} and {131072, 3, 4} give {131072, 5,
        // 4}, a cost that neither input had.
        result.m = std::max(result.m, params.m);
        result.t = std::max(result.t, params.t);
        result.p = std::max(result.p, params.p);
    }
    return result;
}

} // namespace tavlimo
