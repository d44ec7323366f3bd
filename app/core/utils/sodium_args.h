#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tavlimo::sodium_args {

// libsodium declares its pointer arguments non-null, and the data of an empty array is a null
// pointer; an empty input or output is handed over as a scratch byte that is never read or written.
inline const unsigned char* in(QByteArrayView bytes)
{
    static const unsigned char empty = 0;
    return bytes.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(bytes.data());
}

inline unsigned char* out(QByteArray& bytes)
{
    static unsigned char scratch = 0;
    return bytes.isEmpty() ? &scratch : reinterpret_cast<unsigned char*>(bytes.data());
}

} // namespace tavlimo::sodium_args
