#pragma once

#include "app/core/platform/connectivity_source.h"
#include "app/core/platform/machine_info_source.h"
#include "app/core/platform/preference_store.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/platform/app_binding.h"
#include "app/telemetry/vobrin_status.h"
#include "tests/support/local_telemetry_service.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <memory>

namespace tavlimo::test {

// The telemetry package as production builds it, with the platform swapped for test parts:
// the local telemetry service (trusted through its test authority), virtual time, preferences
// in memory, connectivity and machine facts set by hand.
class TelemetryRig {
public:
    TelemetryRig();
    ~TelemetryRig();

    // The production environment with this rig's parts in it.
    telemetry::VobrinStatus::Environment environment();
    // A package over environment(), created on the first call and not started.
    telemetry::VobrinStatus& package();
    // Starts the package once; the second call returns at once.
    QCoro::Task<> start();
    // The package, started, its first heartbeat and queue pass under way.
    telemetry::VobrinStatus& status();
    // The host announces a lifecycle change on the runtime's channel; the binding has passed it on
    // when this returns.
    void announce(runtime::AppLifecycleState state);
    // Lets the event loop run until the service has seen `count` requests to `path`.
    bool waitFor(const char* path, size_t count, int timeoutMs = 10000) { return service.waitForRequests(path, count, timeoutMs); }

    LocalTelemetryService service;
    VirtualClock clock;
    MemoryPreferenceStore preferences;
    MemoryConnectivitySource connectivitySource;
    NetworkConnectivityService connectivity{connectivitySource};
    MemoryMachineInfoSource machine;

private:
    std::pair<std::unique_ptr<runtime::BinaryMessenger>, std::unique_ptr<runtime::BinaryMessenger>> messengers_
        = runtime::BinaryMessenger::createPair();
    AppBinding binding_{messengers_.second.get()};
    std::unique_ptr<telemetry::VobrinStatus> status_;
    bool started_ = false;
};

} // namespace tavlimo::test
