#pragma once

#include <QString>

#include <optional>

namespace tavlimo::host {

// The application's own log-in item: started when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isSupported() const = 0;
    virtual bool isEnabled() const = 0;
    // Each returns the failure's description, or nullopt on success.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

} // namespace tavlimo::host
