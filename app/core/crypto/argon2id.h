#pragma once

#include "app/core/utils/secret_bytes.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

namespace tavlimo::crypto {

struct Argon2idCost {
    std::uint32_t iterations = 0; // t, passes over memory
    std::uint32_t memoryKiB = 0;  // m
    std::uint32_t lanes = 0;      // p, also the number of threads
};

// Argon2id version 0x13 (RFC 9106) over libargon2, which, unlike libsodium, runs more than one
// lane. Slow by design: call it from a worker thread. Raises CryptoFailure with libargon2's
// message when the library refuses the parameters or runs out of memory.
SecretBytes argon2id(QByteArrayView password, QByteArrayView salt, const Argon2idCost& cost,
                     std::size_t outputLength, QByteArrayView secret = {}, QByteArrayView associatedData = {});

} // namespace tavlimo::crypto
