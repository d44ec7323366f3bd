#include "app/core/services/account/zk/clipboard_account_keys.h"

namespace tavlimo {

ClipboardAccountKeys::ClipboardAccountKeys(ClipboardAccountContext context, SecretBytes kwrap, SecretBytes kauthSeed)
    : context_(std::move(context))
    , kwrap_(std::make_shared<const SecretBytes>(std::move(kwrap)))
    , kauthSeed_(std::make_shared<const SecretBytes>(std::move(kauthSeed)))
{
}

} // namespace tavlimo
