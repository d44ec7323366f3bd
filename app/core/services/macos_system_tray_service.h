#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "runtime/binary_messenger.h"

#include <QCoroTask>

namespace tavlimo {

// Asks the host to build the status-bar item, with up to three attempts.
class MacOSSystemTrayService {
public:
    static constexpr char channelName[] = "tavlimo.macos/system_tray";

    static MacOSSystemTrayService& instance();
    MacOSSystemTrayService(runtime::BinaryMessenger* messenger, Clock& clock);

    QCoro::Task<bool> initialize();
    bool initialized() const { return initialized_; }

private:
    QCoro::Task<bool> attempt();

    Logger logger_{QStringLiteral("MacOSSystemTrayService")};
    runtime::BinaryMessenger* messenger_;
    Clock& clock_;
    // The outcome of the latest attempt: once true, later calls skip the channel.
    bool initialized_ = false;
};

} // namespace tavlimo
