/*
 * Holds secret bytes in a buffer with a single owner and zeroes them before the memory is
 * released. Destruction, move assignment and explicit wiping share one path, and the free
 * functions do the same for Qt buffers.
 */
#include "app/core/utils/secret_bytes.h"

#include <QString>

#include <sodium.h>

#include <cstring>
#include <utility>

namespace tavlimo {

// The buffer starts zeroed; size 0 allocates nothing, so data() is then null.
SecretBytes::SecretBytes(std::size_t size)
    : data_(size > 0 ? std::make_unique<unsigned char[]>(size) : nullptr)
    , size_(size)
{
}

SecretBytes::~SecretBytes() { wipe(); }

// The size is reset by hand, since moving the pointer alone would leave the source claiming bytes
// it no longer has.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_))
    , size_(std::exchange(other.size_, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this test a self-move would wipe the secret.
    if (this != &other) {
        wipe();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes SecretBytes::copyOf(QByteArrayView bytes)
{
    SecretBytes copy(static_cast<std::size_t>(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(copy.data(), bytes.data(), copy.size());
    return copy;
}

QByteArrayView SecretBytes::view() const
{
    return QByteArrayView(reinterpret_cast<const char*>(data_.get()), static_cast<qsizetype>(size_));
}

void SecretBytes::wipe()
{
    // sodium_memzero is not optimised away, as a memset just before a release may be.
    if (data_)
        sodium_memzero(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

bool SecretBytes::equals(const SecretBytes& other) const
{
    // A difference in length returns early; only the contents are compared in constant time.
    if (size_ != other.size_)
        return false;
    return size_ == 0 || sodium_memcmp(data_.get(), other.data_.get(), size_) == 0;
}

void wipeBytes(QByteArray& bytes)
{
    // Writing through data() detaches a shared copy first; only our own buffer is zeroed then,
    // which is all a caller can vouch for.
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

void wipeText(QString& text)
{
    // size() counts UTF-16 units, so 8 units mean 16 bytes to clear.
    if (!text.isEmpty())
        sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tavlimo
