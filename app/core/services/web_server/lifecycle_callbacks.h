#pragma once

#include <exception>
#include <functional>
#include <vector>

namespace tavlimo {

// Callbacks that services register under a key of their own (usually their own address): a
// second registration under a key already present is ignored and the key removes it again, so a
// service that initialises twice is still told once. A null key never matches anything.
template <typename... Args>
class LifecycleCallbacks {
public:
    using Callback = std::function<void(Args...)>;

    void add(Callback callback, const void* key)
    {
        if (key && contains(key))
            return;
        entries_.push_back({std::move(callback), key});
    }

    // Removes the first entry registered under `key`.
    void remove(const void* key)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (key && it->key == key) {
                entries_.erase(it);
                return;
            }
        }
    }

    bool contains(const void* key) const
    {
        for (const Entry& entry : entries_)
            if (entry.key == key)
                return true;
        return false;
    }

    std::size_t size() const { return entries_.size(); }

    // Hands every entry, with its key, over to `target` (where the same rules apply).
    void moveInto(LifecycleCallbacks& target)
    {
        for (Entry& entry : entries_)
            target.add(std::move(entry.callback), entry.key);
        entries_.clear();
    }

    // Calls every callback in registration order, over a copy of the list so that a callback may
    // register or remove others; a callback that throws is reported and the rest still run.
    void run(const std::function<void(const std::exception_ptr&)>& onFailure, Args... args) const
    {
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& entry : snapshot) {
            try {
                entry.callback(args...);
            } catch (...) {
                onFailure(std::current_exception());
            }
        }
    }

private:
    struct Entry {
        Callback callback;
        const void* key = nullptr;
    };
    std::vector<Entry> entries_;
};

} // namespace tavlimo
