/*
 * Builds the telemetry package over the rig's own parts and drives it from a test. The package is
 * created on first use and started at most once, and status() does both before handing it out.
 * Lifecycle changes reach it through a pair of connected messengers, with the binding on the
 * second end.
 */
#include "tests/support/telemetry_rig.h"

#include "runtime/standard_message_codec.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

namespace tavlimo::test {

TelemetryRig::TelemetryRig() { connectivitySource.current = {ConnectivityKind::ethernet}; }

TelemetryRig::~TelemetryRig()
{
    // Requests still under way finish (or time out) before the package goes.
    if (status_) {
        // Heartbeats stop before the clock moves, so that the jump does not set off new ones.
        status_->heartbeats().stop();
        clock.advance(std::chrono::seconds(11));
    }
}

telemetry::VobrinStatus::Environment TelemetryRig::environment()
{
    auto environment = telemetry::VobrinStatus::Environment::production(
        telemetry::VobrinStatusConfig::make(service.origin(), LocalTelemetryService::appKey()));
    // The package gets pointers to members of the rig. These are declared before status_, so they
    // are destroyed after it.
    environment.preferences = &preferences;
    environment.connectivity = &connectivity;
    environment.machine = &machine;
    environment.clock = &clock;
    environment.tls = service.authority().clientConfiguration();
    environment.binding = &binding_;
    environment.appVersion = QStringLiteral("1.0.0");
    return environment;
}

telemetry::VobrinStatus& TelemetryRig::package()
{
    if (!status_)
        status_ = std::make_unique<telemetry::VobrinStatus>(environment());
    return *status_;
}

QCoro::Task<> TelemetryRig::start()
{
    if (started_)
        co_return;
    // Set before the wait, so a second call made while the first is still starting returns at once
    // and does not start the package again.
    started_ = true;
    co_await package().start();
}

telemetry::VobrinStatus& TelemetryRig::status()
{
    // After a test's own start() this block is skipped, and the package is returned without
    // waiting for the queue pass.
    if (!started_) {
        QCoro::waitFor(start());
        // The first pass over the queue has run (or begun waiting for the service) when this returns.
        waitUntil([this] { return package().isSending(); });
        drainEvents();
    }
    return package();
}

} // namespace tavlimo::test

namespace tavlimo::test {

void TelemetryRig::announce(runtime::AppLifecycleState state)
{
    messengers_.first->send(QString::fromLatin1(runtime::lifecycleChannelName),
                            *runtime::StandardMessageCodec::encode(runtime::lifecycleStateText(state)));
    drainEvents();
}

} // namespace tavlimo::test
