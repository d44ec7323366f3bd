#include "app/core/services/clipboard/clipboard_crypto_runtime.h"

#include "app/core/services/clipboard/clipboard_errors.h"

#include <sodium.h>

namespace tavlimo::clipboard {

QCoro::Task<std::unique_ptr<ClipboardCryptoService>> ClipboardCryptoRuntime::load()
{
    // sodium_init is once per process and serialised by libsodium itself; later calls return 1.
    if (sodium_init() < 0)
        throw UnsupportedPlatformError(QStringLiteral("libsodium could not be initialised"));
    co_return std::make_unique<ClipboardCryptoService>(ClipboardNativeHash());
}

} // namespace tavlimo::clipboard
