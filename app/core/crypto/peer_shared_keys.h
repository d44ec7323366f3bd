#pragma once

#include <QByteArray>
#include <QHash>

#include <cstddef>
#include <deque>
#include <memory>

namespace tavlimo {

class GuardedBytes;

// The crypto_box shared keys of the own identity secret with peers' box keys, each computed on
// first use: the key agreement costs several times the sealing of a short message, and every
// message to or from a peer would repeat it. Any peer that completes a handshake adds a key, so
// the oldest goes once `kCapacity` are held. Each key lives in guarded memory and is wiped when
// it goes. Not thread-safe: a guarded page is opened and closed around each use.
class PeerSharedKeys {
public:
    static constexpr std::size_t kCapacity = 64;

    PeerSharedKeys();
    ~PeerSharedKeys();
    PeerSharedKeys(const PeerSharedKeys&) = delete;
    PeerSharedKeys& operator=(const PeerSharedKeys&) = delete;

    // The shared key of `identitySecret` and the 32-byte `peerKey`; null when the key agreement
    // fails (a key of small order), which is not remembered. Valid until the next call or clear().
    const GuardedBytes* with(const GuardedBytes& identitySecret, const QByteArray& peerKey);
    // Every key goes: the identity secret they were made with changed.
    void clear();
    std::size_t size() const { return static_cast<std::size_t>(keys_.size()); }

private:
    QHash<QByteArray, std::shared_ptr<GuardedBytes>> keys_;
    std::deque<QByteArray> oldestFirst_;
};

} // namespace tavlimo
