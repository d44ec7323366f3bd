#pragma once

#include <QCoroTask>

namespace tavlimo {

// The firewall rule is a concern of another desktop platform; here it only says it skipped.
class WindowsFirewallService {
public:
    static QCoro::Task<bool> initialize();
};

} // namespace tavlimo
