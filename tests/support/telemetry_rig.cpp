#include "tests/support/telemetry_rig.h"

#include <QCoroTask>

namespace tavlimo::test {

TelemetryRig::TelemetryRig() { connectivitySource.current = {ConnectivityKind::ethernet}; }

TelemetryRig::~TelemetryRig()
{
    // Requests still under way finish (or time out) before the package goes.
    if (status_) {
        status_->heartbeats().stop();
        clock.advance(std::chrono::seconds(11));
    }
}

telemetry::VobrinStatus::Environment TelemetryRig::environment()
{
    auto environment = telemetry::VobrinStatus::Environment::production(
        telemetry::VobrinStatusConfig::make(service.origin(), LocalTelemetryService::appKey()));
    environment.preferences = &preferences;
    environment.connectivity = &connectivity;
    environment.machine = &machine;
    environment.clock = &clock;
    environment.tls = service.authority().clientConfiguration();
    environment.binding = nullptr;
    environment.appVersion = QStringLiteral("1.0.0");
    return environment;
}

telemetry::VobrinStatus& TelemetryRig::status()
{
    if (!status_) {
        status_ = std::make_unique<telemetry::VobrinStatus>(environment());
        QCoro::waitFor(status_->start());
    }
    return *status_;
}

} // namespace tavlimo::test
