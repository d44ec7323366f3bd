#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// A page view, sent to "/api/v1/pageview". This application makes none; one can only come back
// from an offline queue that another build of the package wrote.
struct PageViewRequest {
    QString appKey;
    QString deviceId;
    std::optional<QString> sessionId;
    QString pageUrl;
    std::optional<QString> pageTitle;
    std::optional<QString> pagePath;
    std::optional<QString> referrer;
    qint64 duration = 0;
    std::optional<QString> platform;

    Json toJson() const;
    // Throws FieldTypeError; a missing duration reads 0.
    static PageViewRequest fromJson(const Json& json);
};

} // namespace tavlimo::telemetry
