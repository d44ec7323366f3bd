/*
 * The sizes must match first, because sodium_memcmp takes one length and reads that many bytes
 * from both.
 */
#include "app/core/utils/constant_time.h"

#include <sodium.h>

namespace tavlimo::constant_time {

bool equals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace tavlimo::constant_time
