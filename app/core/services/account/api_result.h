#pragma once

#include "app/core/services/account/account_models.h"
#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo {

// The outcome of one account-service request; the account client never raises.
struct ApiResult {
    bool ok = false;
    int status = 0;                  // 0 when no response was received
    Json body = Json::object();      // the reply's object, or an empty one
    std::optional<QString> errorCode; // "code" of the reply's "error" object (failures only)
    AuthErrorType errorType = AuthErrorType::network;

    // Every transport failure looks the same: nothing received.
    static ApiResult transportFailure() { return ApiResult {}; }
    // Nothing was sent: this build names no usable account service. Like a transport failure
    // nothing was received, so whoever retries or keeps a session treats it as one.
    static ApiResult serviceNotConfigured()
    {
        ApiResult result;
        result.errorType = AuthErrorType::serviceNotConfigured;
        return result;
    }
};

} // namespace tavlimo
