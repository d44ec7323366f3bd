#pragma once

#include "app/core/services/account/account_models.h"
#include "app/core/services/account/zk/zk_account_record.h"
#include "app/core/utils/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavlimo {

class PendingKdfUpgrade;

// The end of one zero-knowledge flow: a failure kind with its reason code, or the account
// service's answer with the record that was written for it.
struct ZkOutcome {
    AuthErrorType error = AuthErrorType::none;
    std::optional<QString> code;          // snake_case reason; "mfa_required" for a second-factor answer
    std::optional<Json> session;          // the service's answer, on success only
    std::optional<ZkAccountRecord> record; // written for that answer, on success only
    std::optional<QString> mfaToken;
    // A move to harder KDF parameters that this sign-in decided on; the session starts it once it
    // has adopted the sign-in. Dropping it wipes the secrets it holds.
    std::shared_ptr<PendingKdfUpgrade> kdfUpgrade;

    static ZkOutcome fail(AuthErrorType error, QString code)
    {
        ZkOutcome outcome;
        outcome.error = error;
        outcome.code = std::move(code);
        return outcome;
    }
};

} // namespace tavlimo
