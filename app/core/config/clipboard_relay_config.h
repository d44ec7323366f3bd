#pragma once

#include <QUrl>

#include <optional>

namespace tavlimo {

class PreferenceStore;

// Where the maker's clipboard relay takes its requests. The relay is named by its origin (the
// product's web origin by default, which request proofs and stream answers carry); the address
// its API and stream are reached at is configuration of its own, the preference
// "clipboard_relay_api_base" ("scheme://host[:port]"), and serves only with the default origin.
// Without a usable value the origin itself is the API base.
class ClipboardRelayConfig {
public:
    static inline const QString kApiBaseKey = QStringLiteral("clipboard_relay_api_base");

    // The configured API base, or none when it is absent or not an address the transport takes
    // (an "http" one is taken only on this machine's loopback, as for the origin).
    static std::optional<QUrl> apiBase(const PreferenceStore& preferences);
};

} // namespace tavlimo
