#include "app/core/services/clipboard/clipboard_identity.h"

#include <sodium.h>

namespace tavlimo::clipboard {

ClipboardIdentity::ClipboardIdentity(QString deviceId, QString instanceId,
                                     std::unique_ptr<SigningKeyPair> signingKeyPair, QByteArray storageKey)
    : deviceId_(std::move(deviceId))
    , instanceId_(std::move(instanceId))
    , signingKeyPair_(std::move(signingKeyPair))
    , storageKey_(std::move(storageKey))
{
}

ClipboardIdentity::~ClipboardIdentity() { dispose(); }

void ClipboardIdentity::dispose()
{
    signingKeyPair_->dispose();
    // Zeroed in place (not cleared): whoever still looks sees 32 zeros, never the key.
    if (!storageKey_.isEmpty())
        sodium_memzero(storageKey_.data(), static_cast<size_t>(storageKey_.size()));
}

} // namespace tavlimo::clipboard
