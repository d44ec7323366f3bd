#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace tavlimo {

// Secret bytes in libsodium's guarded allocation: guard pages around them, no access at all
// except inside read() or write(), wiped when released.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // A guarded copy of `size` plain bytes.
    static std::unique_ptr<GuardedBytes> copyOf(const void* bytes, std::size_t size);

    std::size_t size() const { return size_; }

    // Opens the bytes read-only for the duration of `use(const unsigned char*)`.
    template <typename Use> decltype(auto) read(Use&& use) const
    {
        const Opening opening(this, false);
        return std::forward<Use>(use)(static_cast<const unsigned char*>(data_));
    }

    // Opens the bytes for writing for the duration of `use(unsigned char*)`.
    template <typename Use> decltype(auto) write(Use&& use)
    {
        const Opening opening(this, true);
        return std::forward<Use>(use)(static_cast<unsigned char*>(data_));
    }

private:
    class Opening {
    public:
        Opening(const GuardedBytes* owner, bool writable);
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

    private:
        const GuardedBytes* owner_;
    };

    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tavlimo
