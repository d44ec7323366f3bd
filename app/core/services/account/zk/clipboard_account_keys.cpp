/*
 * Derives the two clipboard keys from one user key, separated by the domain label in the info, and
 * holds them in shared buffers.
 */
#include "app/core/services/account/zk/clipboard_account_keys.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/account/zk/orvanta_kdf.h"

namespace tavlimo {

ClipboardAccountKeys::ClipboardAccountKeys(ClipboardAccountContext context, SecretBytes kwrap, SecretBytes kauthSeed)
    : context_(std::move(context))
    , kwrap_(std::make_shared<const SecretBytes>(std::move(kwrap)))
    , kauthSeed_(std::make_shared<const SecretBytes>(std::move(kauthSeed)))
{
}

ClipboardAccountKeys ClipboardAccountKeys::derive(const SecretBytes& userKey, ClipboardAccountContext context)
{
    if (userKey.size() != kKeyLength)
        throw ZkKdfException(QStringLiteral("bad_key_length"));
    SecretBytes kwrap = zkHkdf(userKey.view(), context.info(labels::kClipboardWrapKey));
    SecretBytes kauthSeed = zkHkdf(userKey.view(), context.info(labels::kClipboardDeviceAuth));
    // The context is moved only after both infos are built from it; moving it earlier would derive
    // a key from emptied fields.
    return ClipboardAccountKeys(std::move(context), std::move(kwrap), std::move(kauthSeed));
}

} // namespace tavlimo
