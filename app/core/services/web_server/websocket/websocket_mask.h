#pragma once

#include <QtGlobal>

#include <cstdint>

namespace tavlimo::websocket_mask {

// RFC 6455 masking: byte i of a payload is XORed with byte (i % 4) of the 4-byte key. These
// work a machine word at a time: a chunk of file data is megabytes, and Qt's own layer went
// byte by byte.

// The key as it stands on the wire (its first byte masks payload byte 0).
using Key = std::uint32_t;

// XORs `length` bytes at `data` in place; `offset` is the position of `data[0]` in the payload,
// so a payload can be unmasked in the pieces in which it arrives.
void applyInPlace(char* data, qsizetype length, Key key, quint64 offset = 0);

// Writes `source` masked to `target` in one pass (the two may not overlap).
void copyMasked(char* target, const char* source, qsizetype length, Key key);

} // namespace tavlimo::websocket_mask
