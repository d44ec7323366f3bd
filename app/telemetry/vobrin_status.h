#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/telemetry/device_info_collector.h"
#include "app/telemetry/error_tracker.h"
#include "app/telemetry/heartbeat_manager.h"
#include "app/telemetry/storage/device_binding.h"
#include "app/telemetry/storage/device_id_store.h"
#include "app/telemetry/storage/offline_storage_manager.h"
#include "app/telemetry/vobrin_http_client.h"
#include "app/telemetry/vobrin_lifecycle_observer.h"
#include "app/telemetry/vobrin_status_config.h"

#include <QObject>
#include <QSslConfiguration>

#include <QCoroTask>

#include <optional>

namespace tavlimo {
class AppBinding;
class MachineInfoSource;
class NetworkConnectivityService;
class PreferenceStore;
} // namespace tavlimo

namespace tavlimo::telemetry {

// The telemetry package: usage events, heartbeats with sessions, captured errors, the offline
// queue and the device id, all reported to the one configured service. The application reaches
// it only through StatsService.
class VobrinStatus : public QObject {
    Q_OBJECT
public:
    // What the package runs on. production() fills it with the process-wide services; tests put
    // in their own clock, preferences, certificates and machine facts.
    struct Environment {
        VobrinStatusConfig config;
        PreferenceStore* preferences = nullptr;
        NetworkConnectivityService* connectivity = nullptr;
        const MachineInfoSource* machine = nullptr;
        Clock* clock = nullptr;
        // The certificates the service is checked against; none: the system's.
        std::optional<QSslConfiguration> tls;
        // Lifecycle notifications; none leaves the observer unregistered.
        AppBinding* binding = nullptr;
        QString appVersion;

        static Environment production(VobrinStatusConfig config);
    };

    explicit VobrinStatus(Environment environment, QObject* parent = nullptr);
    ~VobrinStatus() override;

    // Creates the process-wide package once and starts it; later calls return at once.
    static QCoro::Task<> init(Environment environment);
    // The process-wide package; throws std::logic_error before init created it.
    static VobrinStatus& instance();
    // The same, or nullptr before init.
    static VobrinStatus* existing();

    // Resolves the device id, loads the offline queue, starts the session and the error capture
    // and replays the queue. Does not wait for the first heartbeat: an unreachable service must
    // not hold up whoever starts the package.
    QCoro::Task<> start();
    bool isInitialized() const { return initialized_; }
    // True once the first heartbeat and the first pass over the queue have been started (a moment
    // after start, when the TLS library has been loaded off the event loop).
    bool isSending() const { return sending_; }

    // True when the service took the event, false when it was queued instead. Throws
    // std::logic_error before the package is initialised, and when the queue cannot be stored.
    QCoro::Task<bool> track(QString category, QString name, std::optional<Json> properties = std::nullopt);

    HeartbeatManager& heartbeats() { return heartbeats_; }
    OfflineStorageManager& offlineStorage() { return offlineStorage_; }
    DeviceInfoCollector& deviceInfo() { return deviceInfo_; }
    ErrorTracker& errors() { return errors_; }
    VobrinLifecycleObserver& lifecycleObserver() { return lifecycleObserver_; }

private:
    void setupOfflineProcessing();
    QCoro::Task<> startSending();
    QCoro::Task<bool> replay(OfflineQueueItem item);

    Environment environment_;
    VobrinHttpClient client_;
    ValueDeviceBinding binding_;
    DeviceIdStore deviceIds_;
    DeviceInfoCollector deviceInfo_;
    HeartbeatManager heartbeats_;
    VobrinLifecycleObserver lifecycleObserver_;
    ErrorTracker errors_;
    OfflineStorageManager offlineStorage_;
    bool initialized_ = false;
    bool sending_ = false;
};

} // namespace tavlimo::telemetry
