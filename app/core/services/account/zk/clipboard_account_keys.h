#pragma once

#include "app/core/services/account/zk/clipboard_account_context.h"
#include "app/core/utils/secret_bytes.h"

#include <cstddef>
#include <memory>

namespace tavlimo {

// The two clipboard keys derived from the account's user key: the wrap key (content-key
// envelopes, device labels) and the Ed25519 seed of the account's certificate issuer. Immutable;
// copies share the same buffers, which are wiped when the last copy goes. A user of a key that
// outlives the record takes its own copy (`kwrap().clone()`) and wipes it.
class ClipboardAccountKeys {
public:
    static constexpr std::size_t kKeyLength = 32;

    ClipboardAccountKeys(ClipboardAccountContext context, SecretBytes kwrap, SecretBytes kauthSeed);

    // Each key is HKDF-SHA256 of the user key (no salt) with the context's info for its domain.
    // ZkKdfException "bad_key_length" unless the user key holds 32 bytes; the caller wipes it.
    static ClipboardAccountKeys derive(const SecretBytes& userKey, ClipboardAccountContext context);

    const ClipboardAccountContext& context() const { return context_; }
    const SecretBytes& kwrap() const { return *kwrap_; }
    const SecretBytes& kauthSeed() const { return *kauthSeed_; }

private:
    ClipboardAccountContext context_;
    std::shared_ptr<const SecretBytes> kwrap_;
    std::shared_ptr<const SecretBytes> kauthSeed_;
};

} // namespace tavlimo
