/*
 * Caches shared keys under the peer's key alone, so a caller must call clear() before passing
 * another identity secret, or it gets keys made with the old one. The map and the queue hold the
 * same peer keys and change together.
 */
#include "app/core/crypto/peer_shared_keys.h"

#include "app/core/utils/guarded_bytes.h"
#include "app/core/utils/sodium_args.h"

#include <sodium.h>

namespace tavlimo {

PeerSharedKeys::PeerSharedKeys() = default;
PeerSharedKeys::~PeerSharedKeys() = default;

const GuardedBytes* PeerSharedKeys::with(const GuardedBytes& identitySecret, const QByteArray& peerKey)
{
    if (const auto known = keys_.constFind(peerKey); known != keys_.constEnd())
        return known->get();
    if (peerKey.size() != crypto_box_PUBLICKEYBYTES)
        return nullptr;
    auto shared = std::make_shared<GuardedBytes>(crypto_box_BEFORENMBYTES);
    const int rc = shared->write([&](unsigned char* key) {
        return identitySecret.read(
            [&](const unsigned char* secret) { return crypto_box_beforenm(key, sodium_args::in(peerKey), secret); });
    });
    if (rc != 0)
        return nullptr;
    // Eviction goes by age of insertion, and a hit does not renew an entry: with 64 held, the next
    // new peer drops the first one added, however recently used.
    if (oldestFirst_.size() >= kCapacity) {
        keys_.remove(oldestFirst_.front());
        oldestFirst_.pop_front();
    }
    oldestFirst_.push_back(peerKey);
    return keys_.insert(peerKey, std::move(shared))->get();
}

void PeerSharedKeys::clear()
{
    keys_.clear();
    oldestFirst_.clear();
}

} // namespace tavlimo
