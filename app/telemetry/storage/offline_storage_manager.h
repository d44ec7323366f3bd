#pragma once

#include "app/core/utils/clock.h"
#include "app/telemetry/models/event_records.h"
#include "app/telemetry/storage/offline_queue_item.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace tavlimo {
class NetworkConnectivityService;
class PreferenceStore;
} // namespace tavlimo

namespace tavlimo::telemetry {

// The events the service did not take, kept in the preferences (at most 1000, the oldest go
// first) and sent again when the network comes back. Each is scrubbed before it is stored.
class OfflineStorageManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* queueKey = "vobrin_status_offline_queue";
    static constexpr int maxItems = 1000;
    static constexpr std::chrono::seconds retryDelay{30};

    // Answers whether the item was delivered; may throw, which counts as not delivered.
    using ReplayCallback = std::function<QCoro::Task<bool>(OfflineQueueItem item)>;

    OfflineStorageManager(PreferenceStore& preferences, NetworkConnectivityService& connectivity, Clock& clock,
                          QObject* parent = nullptr);

    // Loads the stored queue and starts following connectivity changes.
    QCoro::Task<> init();
    // Throws PreferenceWriteError when the queue cannot be stored (it stays changed in memory).
    QCoro::Task<> queueEvent(EventRequest request);
    // One pass over the queue while the network is there; a pass under way makes this a no-op.
    QCoro::Task<> processQueue();
    void setReplayCallback(ReplayCallback callback) { replay_ = std::move(callback); }

    std::vector<OfflineQueueItem> items() const;

private:
    // A queued item in memory: `serial` tells two items with the same id apart (two events of one
    // name in the same millisecond), so that a pass removes exactly the items it handled.
    struct Entry {
        quint64 serial = 0;
        OfflineQueueItem item;
    };

    void loadQueue();
    QCoro::Task<> addToQueue(OfflineQueueItem item);
    void saveQueue();
    void startConnectivityMonitoring();
    void scheduleRetry();
    Entry entryOf(OfflineQueueItem item);

    PreferenceStore& preferences_;
    PreferenceStore* store_ = nullptr; // obtained by init; nothing is written before
    NetworkConnectivityService& connectivity_;
    Clock& clock_;
    std::vector<Entry> queue_;
    quint64 nextSerial_ = 1;
    std::unique_ptr<ClockTimer> retryTimer_;
    bool processing_ = false;
    bool monitoring_ = false;
    ReplayCallback replay_;
};

} // namespace tavlimo::telemetry
