#pragma once

#include "host/platform/login_item.h"

namespace tavlimo::host {

// For tests: the log-in item's state in memory, with switches for the platform's refusals.
class MemoryLoginItem final : public LoginItem {
public:
    bool isSupported() const override { return supported; }
    bool isEnabled() const override { return enabled; }
    std::optional<QString> registerItem() override
    {
        ++registrations;
        if (failRegister)
            return QStringLiteral("The operation couldn't be completed.");
        enabled = !needsApproval;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        ++unregistrations;
        if (failUnregister)
            return QStringLiteral("The operation couldn't be completed.");
        enabled = false;
        return std::nullopt;
    }

    bool supported = true;
    bool enabled = false;
    bool failRegister = false;
    bool failUnregister = false;
    // A registration the user must still approve leaves the item off.
    bool needsApproval = false;
    int registrations = 0;
    int unregistrations = 0;
};

} // namespace tavlimo::host
