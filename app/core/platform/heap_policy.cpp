#include "app/core/platform/heap_policy.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavlimo {

void keepLargeBuffersInHeap()
{
#if defined(__GLIBC__)
    // Below 32 MiB (glibc's largest mapping threshold) every buffer comes from the heap; the heap
    // gives memory back only once 64 MiB at its top are free, so a process keeps about what its
    // busiest moment needed and no more.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace tavlimo
