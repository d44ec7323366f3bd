#pragma once

#include "app/core/platform/app_binding.h"

namespace tavlimo::telemetry {

class HeartbeatManager;

// Pauses the heartbeats while the application is hidden, resumes them when it is shown again
// and ends the session when it is about to end.
class VobrinLifecycleObserver final : public LifecycleObserver {
public:
    explicit VobrinLifecycleObserver(HeartbeatManager& heartbeats) : heartbeats_(heartbeats) {}

    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;

private:
    HeartbeatManager& heartbeats_;
};

} // namespace tavlimo::telemetry
