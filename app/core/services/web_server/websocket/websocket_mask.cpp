#include "app/core/services/web_server/websocket/websocket_mask.h"

#include <cstring>

namespace tavlimo::websocket_mask {

namespace {

// The key rotated so that its first byte masks the payload byte at `offset`, repeated over a
// 64-bit word in memory order.
std::uint64_t wordKey(Key key, quint64 offset)
{
    unsigned char bytes[8];
    std::memcpy(bytes, &key, 4);
    unsigned char rotated[8];
    for (int i = 0; i < 8; ++i)
        rotated[i] = bytes[(offset + quint64(i)) % 4];
    std::uint64_t word;
    std::memcpy(&word, rotated, 8);
    return word;
}

void maskWords(char* target, const char* source, qsizetype length, std::uint64_t key)
{
    qsizetype i = 0;
    // Four words per round keep the loop's overhead out of the way; the compiler may widen it.
    for (; i + 32 <= length; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, source + i, 32);
        w[0] ^= key;
        w[1] ^= key;
        w[2] ^= key;
        w[3] ^= key;
        std::memcpy(target + i, w, 32);
    }
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, source + i, 8);
        w ^= key;
        std::memcpy(target + i, &w, 8);
    }
    unsigned char tail[8];
    std::memcpy(tail, &key, 8);
    for (qsizetype j = 0; i < length; ++i, ++j)
        target[i] = char(static_cast<unsigned char>(source[i]) ^ tail[j]);
}

} // namespace

void applyInPlace(char* data, qsizetype length, Key key, quint64 offset)
{
    maskWords(data, data, length, wordKey(key, offset));
}

void copyMasked(char* target, const char* source, qsizetype length, Key key)
{
    maskWords(target, source, length, wordKey(key, 0));
}

} // namespace tavlimo::websocket_mask
