/*
 * Allocates zeroed memory and leaves it inaccessible; the Opening made by read() and write() lifts
 * that for its own scope. Openings of one object must not overlap, since the first to end closes
 * the bytes for all.
 */
#include "app/core/utils/guarded_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace tavlimo {

GuardedBytes::GuardedBytes(std::size_t size)
    : size_(size)
{
    // sodium_init gives 1 when the library is already initialised, so later buffers pass this
    // check.
    if (sodium_init() < 0)
        throw std::bad_alloc();
    // sodium_malloc refuses a zero size on some builds; one spare byte keeps empty buffers valid.
    data_ = sodium_malloc(size == 0 ? 1 : size);
    if (!data_)
        throw std::bad_alloc();
    sodium_memzero(data_, size == 0 ? 1 : size);
    sodium_mprotect_noaccess(data_);
}

GuardedBytes::~GuardedBytes()
{
    if (data_)
        sodium_free(data_);
}

std::unique_ptr<GuardedBytes> GuardedBytes::copyOf(const void* bytes, std::size_t size)
{
    auto copy = std::make_unique<GuardedBytes>(size);
    copy->write([&](unsigned char* target) {
        // An empty source may come with a null pointer, which memcpy must not be given.
        if (size > 0)
            std::memcpy(target, bytes, size);
    });
    return copy;
}

GuardedBytes::Opening::Opening(const GuardedBytes* owner, bool writable)
    : owner_(owner)
{
    if (writable)
        sodium_mprotect_readwrite(owner_->data_);
    else
        sodium_mprotect_readonly(owner_->data_);
}

GuardedBytes::Opening::~Opening() { sodium_mprotect_noaccess(owner_->data_); }

} // namespace tavlimo
