#include "app/core/config/clipboard_relay_config.h"

#include "app/core/platform/preference_store.h"
#include "app/core/services/clipboard/clipboard_request_proofs.h"
#include "app/core/utils/logger.h"

namespace tavlimo {

std::optional<QUrl> ClipboardRelayConfig::apiBase(const PreferenceStore& preferences)
{
    const std::optional<QString> stored = preferences.getString(kApiBaseKey);
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    const QUrl base(stored->trimmed(), QUrl::StrictMode);
    if (!clipboard::ClipboardRequestProofs::isValidOrigin(base)) {
        // A base the transport would refuse would leave sync failing at every enable; the
        // relay's origin still reaches the relay.
        Logger(QStringLiteral("ClipboardRelayConfig"))
            .warning(QStringLiteral("Ignoring unusable clipboard relay API base: ") + *stored);
        return std::nullopt;
    }
    return base;
}

} // namespace tavlimo
