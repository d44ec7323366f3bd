#pragma once

#include "app/core/services/clipboard/clipboard_crypto_service.h"

#include <QCoroTask>

#include <memory>

namespace tavlimo::clipboard {

// Makes libsodium ready and checks the hash primitives clipboard sync needs.
class ClipboardCryptoRuntime {
public:
    // A new service over the initialised library. Raises UnsupportedPlatformError when libsodium
    // cannot be initialised or a self-check of ClipboardNativeHash fails.
    static QCoro::Task<std::unique_ptr<ClipboardCryptoService>> load();
};

} // namespace tavlimo::clipboard
