#pragma once

#include <QtGlobal>

// The bulk of the standard Base64 alphabet 32 symbols at a time, where the processor has AVX2: a
// file chunk's ciphertext is megabytes, encoded on the sending side and decoded on the receiving
// one. The callers handle the rest (and every check of padding and trailing bits) byte by byte.
namespace tavlimo::base64::avx2 {

bool available();

// Encodes whole groups of 24 bytes of `in` into 32 symbols each, reading at most 4 bytes past
// a group (so it stops 28 bytes before the end); gives the number of bytes taken.
qsizetype encodeGroups(char* out, const unsigned char* in, qsizetype length);

// Decodes whole groups of 32 symbols of `in` into 24 bytes each, writing 8 bytes of scratch past
// a group (so it stops when fewer than 32 bytes of `capacity` are left), and stops before the
// first group that holds a symbol outside the alphabet; gives the number of symbols taken.
qsizetype decodeGroups(unsigned char* out, qsizetype capacity, const unsigned char* in, qsizetype length);

} // namespace tavlimo::base64::avx2
