/*
 * Joins the telemetry parts over one Environment and drives start-up, sending and replay. init
 * creates the process-wide object and awaits start, which loads the offline queue, installs the
 * replay callback and leaves the network work to a detached startSending. track sends an event
 * straight away and hands it to the queue when the service does not take it. The queue later
 * passes its items back through replay, which uses the same client.
 */
#include "app/telemetry/vobrin_status.h"

#include "app/core/config/app_config.h"
#include "app/core/platform/machine_info_source.h"
#include "app/core/platform/preference_store.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/async.h"
#include "app/core/utils/uuid.h"

#include <stdexcept>

namespace tavlimo::telemetry {

namespace {

// The slot is a function-local static returned by reference, so init can fill it while instance
// and existing read it. Nothing here deletes the object or empties the slot again.
VobrinStatus*& processInstance()
{
    static VobrinStatus* instance = nullptr;
    return instance;
}

} // namespace

VobrinStatus::Environment VobrinStatus::Environment::production(VobrinStatusConfig config)
{
    // Static because the Environment keeps only a pointer to it, which must stay valid for every
    // copy made from here.
    static const LinuxMachineInfoSource machine;
    Environment environment;
    environment.config = std::move(config);
    environment.preferences = &PreferenceStore::instance();
    environment.connectivity = &NetworkConnectivityService::instance();
    environment.machine = &machine;
    environment.clock = &Clock::system();
    environment.binding = AppBinding::instance();
    environment.appVersion = AppConfig::applicationVersion();
    return environment;
}

// Members are built in the order the header declares them, and each takes references to
// environment_ or to members built before it, so that order must hold. The preferences,
// connectivity, machine and clock pointers are dereferenced here and must be set; only binding may
// be null. The error tracker gets callables, so it asks for the ids when it needs them.
VobrinStatus::VobrinStatus(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      client_(environment_.config, *environment_.clock, environment_.tls),
      binding_(*environment_.machine),
      deviceIds_(*environment_.preferences, binding_, [] { return uuid::v4(); },
                 {QString::fromLatin1(OfflineStorageManager::queueKey)}),
      deviceInfo_(*environment_.machine, deviceIds_, environment_.appVersion, *environment_.clock),
      heartbeats_(environment_.config, client_, deviceInfo_, *environment_.clock),
      lifecycleObserver_(heartbeats_),
      errors_(
          environment_.config, client_, [this] { return deviceInfo_.getDeviceId(); },
          [this] { return heartbeats_.sessionId(); }, [this] { return deviceInfo_.osVersion(); }, *environment_.clock),
      offlineStorage_(*environment_.preferences, *environment_.connectivity, *environment_.clock)
{
}

VobrinStatus::~VobrinStatus()
{
    // The observer is a member, so it has to be unregistered before it is destroyed, or the
    // binding would keep a dangling pointer.
    if (environment_.binding)
        environment_.binding->removeObserver(&lifecycleObserver_);
}

QCoro::Task<> VobrinStatus::init(Environment environment)
{
    if (processInstance())
        co_return;
    // Created, stored and marked before anything is awaited: a second init meanwhile returns at
    // once, and events that arrive while this one runs are taken.
    auto* instance = new VobrinStatus(std::move(environment));
    processInstance() = instance;
    co_await instance->start();
}

VobrinStatus& VobrinStatus::instance()
{
    if (!processInstance())
        throw std::logic_error("VobrinStatus has not been initialized. Call VobrinStatus.init() first.");
    return *processInstance();
}

VobrinStatus* VobrinStatus::existing() { return processInstance(); }

QCoro::Task<> VobrinStatus::start()
{
    // Before the first await (tasks run eagerly up to it).
    initialized_ = true;
    // The id first: a device found on another computer loses the queue before it is read.
    deviceInfo_.getDeviceId();
    // The queue must be loaded and the replay callback set before startSending is launched,
    // because that ends in a pass over the queue.
    co_await offlineStorage_.init();
    setupOfflineProcessing();
    if (environment_.binding)
        environment_.binding->addObserver(&lifecycleObserver_);
    if (environment_.config.captureErrors)
        errors_.start();
    // The first heartbeat and the replay go out on their own: an unreachable service must not hold
    // up start-up, not even by its ten seconds of time-out.
    startDetached(startSending(), Logger(QStringLiteral("VobrinStatus")), QStringLiteral("Telemetry failed to start: "));
}

QCoro::Task<> VobrinStatus::startSending()
{
    co_await VobrinHttpClient::warmUp();
    sending_ = true;
    // Detached, so the replay below does not wait for the first heartbeat to be answered.
    if (environment_.config.sendHeartbeats)
        startDetached(heartbeats_.start(), Logger(QStringLiteral("VobrinStatus")),
                      QStringLiteral("Heartbeats failed to start: "));
    co_await offlineStorage_.processQueue();
}

QCoro::Task<bool> VobrinStatus::track(QString category, QString name, std::optional<Json> properties)
{
    if (!initialized_)
        throw std::logic_error("VobrinStatus has not been initialized. Call VobrinStatus.init() first.");
    EventRequest request;
    request.appKey = environment_.config.appKey;
    request.deviceId = deviceInfo_.getDeviceId();
    request.sessionId = heartbeats_.sessionId();
    request.eventName = std::move(name);
    request.eventCategory = std::move(category);
    request.properties = std::move(properties);
    // Stamped before the send, so an event that ends up in the queue carries the time it was
    // tracked.
    request.timestamp = environment_.clock->nowMs();
    const EventResponse response = co_await client_.trackEvent(request);
    if (response.isSuccess())
        co_return true;
    // The request is moved only now, after the failed send has finished with it.
    co_await offlineStorage_.queueEvent(std::move(request));
    co_return false;
}

void VobrinStatus::setupOfflineProcessing()
{
    offlineStorage_.setReplayCallback([this](OfflineQueueItem item) { return replay(std::move(item)); });
}

QCoro::Task<bool> VobrinStatus::replay(OfflineQueueItem item)
{
    switch (item.type) {
    case OfflineDataType::event: {
        const EventResponse response = co_await client_.trackEvent(EventRequest::fromJson(item.data));
        co_return response.isSuccess();
    }
    case OfflineDataType::pageView:
        co_return co_await client_.sendPageView(PageViewRequest::fromJson(item.data));
    case OfflineDataType::error: {
        const ErrorResponse response
            = co_await client_.reportError(ErrorRequest::fromJson(item.data, environment_.clock->nowMs()));
        co_return response.isSuccess();
    }
    // A queued heartbeat counts as done without being sent.
    case OfflineDataType::heartbeat:
        co_return true;
    }
    // Reached only by a type value outside the cases above; it counts as done too.
    co_return true;
}

} // namespace tavlimo::telemetry
