#pragma once

#include "app/core/utils/logger.h"
#include "runtime/binary_messenger.h"

#include <QCoroTask>

namespace tavlimo {

// Asks the host's updater to look for a new version (the settings screen's button).
class MacosUpdater {
public:
    static constexpr char channelName[] = "tavlimo.macos/updater";

    static MacosUpdater& instance();
    explicit MacosUpdater(runtime::BinaryMessenger* messenger) : messenger_(messenger) {}

    QCoro::Task<bool> checkForUpdates();

private:
    Logger logger_{QStringLiteral("MacosUpdater")};
    runtime::BinaryMessenger* messenger_;
};

} // namespace tavlimo
