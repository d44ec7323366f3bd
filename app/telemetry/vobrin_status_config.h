#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tavlimo {
class PreferenceStore;
}

namespace tavlimo::telemetry {

// The telemetry service and the package's fixed settings, shared by all its parts. The
// service is configuration, not code: a build carries none, and nothing leaves the machine
// until a deployment names one in the preferences (see fromPreferences).
struct VobrinStatusConfig {
    // 32 lower-case hexadecimal characters; in every body and in the "X-App-Key" header.
    QString appKey;
    // An https origin, possibly with a path; kept without a trailing "/".
    QString baseUrl;
    std::chrono::seconds heartbeatInterval{60};
    // The package prints no diagnostics of its own.
    bool debug = false;
    std::chrono::seconds sessionTimeout{1800};
    bool sendHeartbeats = true;
    bool captureErrors = true;
    std::chrono::milliseconds requestTimeout{10000};

    // Preference keys, read through the store's system-wide fallback too (QSettings reads
    // /etc/xdg/Tavlimo/Tavlimo.ini when the user's file has no value).
    static constexpr const char* baseUrlKey = "telemetry/base_url";
    static constexpr const char* appKeyKey = "telemetry/app_key";

    // The configured service; none when neither key is set. Throws std::invalid_argument when
    // only one is set, the address is not https or the key is not 32 lower-case hex digits:
    // a deployment that meant to configure it learns why nothing is sent.
    static std::optional<VobrinStatusConfig> fromPreferences(const PreferenceStore& preferences);
    static VobrinStatusConfig make(const QString& baseUrl, const QString& appKey);
};

} // namespace tavlimo::telemetry
