#pragma once

#include <stdexcept>
#include <string>

namespace tavlimo {

// A receive refused because its sender, or all senders together, already run as many receives as
// this device takes at once. Nothing was created for it; the sender is told it is refused.
class ReceiveLimitReached : public std::runtime_error {
public:
    explicit ReceiveLimitReached(const std::string& what) : std::runtime_error(what) {}
};

} // namespace tavlimo
