#pragma once

#include "app/core/platform/preference_store.h"
#include "runtime/binary_messenger.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

namespace tavlimo {

// Turns the application's log-in item on and off through the host.
class LaunchAtStartupService {
public:
    static constexpr char channelName[] = "tavlimo.macos/launch_at_startup";
    static constexpr char defaultAppliedKey[] = "launch_at_startup_default_applied";

    static LaunchAtStartupService& instance();
    LaunchAtStartupService(runtime::BinaryMessenger* messenger, PreferenceStore& preferences);

    QCoro::Task<bool> isSupported();
    QCoro::Task<bool> isEnabled();
    // Answers the state after the attempt, as the host reports it.
    QCoro::Task<bool> setEnabled(bool enabled);
    // Switches the log-in item on once per installation; the user's later choice stays.
    QCoro::Task<> applyDefault();

private:
    // One host call; a failure is printed after `failurePrefix` and answers false.
    QCoro::Task<bool> ask(QString method, QString failurePrefix, QVariant arguments = {});

    runtime::BinaryMessenger* messenger_;
    PreferenceStore& preferences_;
};

} // namespace tavlimo
