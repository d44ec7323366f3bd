#pragma once

#include <stdexcept>
#include <string>

namespace tavlimo::crypto {

// A crypto library that failed for a reason other than its input (no memory, a provider that
// is missing). Outcomes that depend on the input — a tag that does not verify, a signature that
// does not match — are results, never this error.
class CryptoFailure : public std::runtime_error {
public:
    explicit CryptoFailure(const std::string& what) : std::runtime_error(what) {}
};

} // namespace tavlimo::crypto
