#pragma once

#include "runtime/binary_messenger.h"

namespace tavlimo::test {

// The host's answers on the log-in item and updater channels for screen tests, which run
// without the host executable: a log-in item in memory that can refuse changes, and an updater
// that, as this build's, can never check. The host's own answers are tested with the host.
class FakeHostChannels {
public:
    explicit FakeHostChannels(runtime::BinaryMessenger* hostEnd);
    ~FakeHostChannels();
    FakeHostChannels(const FakeHostChannels&) = delete;
    FakeHostChannels& operator=(const FakeHostChannels&) = delete;

    bool loginItemSupported = true;
    bool loginItemEnabled = false;
    // A change is answered as done but leaves the item as it was.
    bool refuseLoginItemChanges = false;
    int updateChecks = 0;

private:
    runtime::BinaryMessenger* hostEnd_;
};

} // namespace tavlimo::test
