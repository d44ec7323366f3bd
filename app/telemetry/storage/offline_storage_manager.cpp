/*
 * Keeps undelivered events in memory and mirrors the whole queue as one JSON array under a single
 * preference key. init has to run first, since it sets the store, loads the saved items and
 * connects to network changes. queueEvent appends and saves at once; a change to a connected
 * network schedules processQueue, which offers a snapshot of the queue to the replay callback and
 * merges the outcome back. The queue can change while a pass is suspended, and the serial numbers
 * keep old and new items apart.
 */
#include "app/telemetry/storage/offline_storage_manager.h"

#include "app/core/config/preference_write_error.h"
#include "app/core/platform/preference_store.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/utils/async.h"
#include "app/telemetry/pii_scrubber.h"

#include <QSet>

namespace tavlimo::telemetry {

OfflineStorageManager::OfflineStorageManager(PreferenceStore& preferences, NetworkConnectivityService& connectivity,
                                             Clock& clock, QObject* parent)
    : QObject(parent), preferences_(preferences), connectivity_(connectivity), clock_(clock)
{
}

QCoro::Task<> OfflineStorageManager::init()
{
    // Set before loadQueue, which uses the pointer unchecked.
    store_ = &preferences_;
    loadQueue();
    startConnectivityMonitoring();
    // The monitor is the process's own (the server starts it too); a second start only reads the
    // current state again.
    co_await connectivity_.initialize();
}

OfflineStorageManager::Entry OfflineStorageManager::entryOf(OfflineQueueItem item)
{
    // Serials are not saved: loaded items get fresh ones, unique within this run only.
    return Entry{nextSerial_++, std::move(item)};
}

void OfflineStorageManager::loadQueue()
{
    queue_.clear();
    const QString text = store_->getString(QString::fromLatin1(queueKey)).value_or(QString());
    if (text.isEmpty())
        return;
    const std::optional<Json> stored = json::parse(text);
    if (!stored || !stored->is_array())
        return;
    std::vector<Entry> loaded;
    for (const Json& element : *stored) {
        std::optional<OfflineQueueItem> item = OfflineQueueItem::fromJson(element);
        if (!item)
            return; // one damaged item: the queue starts empty, and the next save replaces it
        loaded.push_back(entryOf(std::move(*item)));
    }
    queue_ = std::move(loaded);
}

QCoro::Task<> OfflineStorageManager::queueEvent(EventRequest request)
{
    OfflineQueueItem item;
    item.id = request.eventName + QLatin1Char('_') + QString::number(clock_.nowMs());
    item.type = OfflineDataType::event;
    // Scrubbed now as well as when sent: what waits on disk holds no paths or addresses either.
    item.data = PiiScrubber::scrubMap(request.toJson());
    item.timestamp = request.timestamp;
    co_await addToQueue(std::move(item));
}

QCoro::Task<> OfflineStorageManager::addToQueue(OfflineQueueItem item)
{
    // Room is made before the append: at 1000 items one is dropped, leaving 999, and the new one
    // makes 1000 again.
    while (queue_.size() >= static_cast<size_t>(maxItems))
        queue_.erase(queue_.begin());
    queue_.push_back(entryOf(std::move(item)));
    saveQueue();
    co_return;
}

void OfflineStorageManager::saveQueue()
{
    if (!store_)
        return;
    Json array = Json::array();
    for (const Entry& entry : queue_)
        array.push_back(entry.item.toJson());
    if (!store_->setString(QString::fromLatin1(queueKey), json::dump(array)))
        throw PreferenceWriteError(QString::fromLatin1(queueKey));
}

void OfflineStorageManager::startConnectivityMonitoring()
{
    if (monitoring_)
        return;
    monitoring_ = true;
    // Every change of the active connection kinds; the status is already updated when it comes.
    connect(&connectivity_, &NetworkConnectivityService::networkChanged, this, [this] {
        if (connectivity_.currentStatus() == NetworkStatus::connected && !queue_.empty())
            scheduleRetry();
    });
}

void OfflineStorageManager::scheduleRetry()
{
    // The pass starts 30 seconds after the change, and processQueue probes the connection anew
    // because it may be gone by then.
    retryTimer_ = clock_.schedule(retryDelay, [this] {
        startDetached(processQueue(), Logger(QStringLiteral("OfflineStorageManager")),
                      QStringLiteral("Offline queue pass failed: "));
    });
}

QCoro::Task<> OfflineStorageManager::processQueue()
{
    if (processing_ || queue_.empty() || !replay_)
        co_return;
    processing_ = true;
    // Clears the flag on every way out, exceptions and early co_return included; a flag left set
    // would turn every later pass into a no-op.
    struct PassMark {
        bool& flag;
        ~PassMark() { flag = false; }
    } mark{processing_};

    // An unknown result counts as offline. Leaving here touches no item, so being offline uses up
    // no retries.
    const std::optional<bool> connected = co_await connectivity_.probeConnected();
    if (!connected.value_or(false))
        co_return;

    // Iterates over a copy, because queueEvent may append to or erase from queue_ during a
    // co_await and invalidate its iterators.
    const std::vector<Entry> pass = queue_;
    QSet<quint64> handled;
    std::vector<Entry> retries;
    // Copied so that setReplayCallback during the pass does not replace the function being run.
    const ReplayCallback replay = replay_;
    for (const Entry& entry : pass) {
        handled.insert(entry.serial);
        bool delivered = false;
        try {
            delivered = co_await replay(entry.item);
        } catch (...) {
            delivered = false;
        }
        // Failures with a count of 0, 1 or 2 go back with 1, 2 or 3; a failure at 3 drops the
        // item, so it gets four attempts in all.
        if (delivered || entry.item.retryCount > 2)
            continue;
        OfflineQueueItem again = entry.item;
        ++again.retryCount;
        retries.push_back(entryOf(std::move(again)));
    }
    // Handled items leave by serial, so events queued during the pass stay; failed ones are then
    // appended behind those.
    std::erase_if(queue_, [&](const Entry& entry) { return handled.contains(entry.serial); });
    for (Entry& entry : retries)
        queue_.push_back(std::move(entry));
    // Events queued while the pass ran may have filled the queue up again.
    while (queue_.size() > static_cast<size_t>(maxItems))
        queue_.erase(queue_.begin());
    // Delivered items remain in the stored queue until this save, so a process that ends in
    // mid-pass can send them again on a later run.
    saveQueue();
}

std::vector<OfflineQueueItem> OfflineStorageManager::items() const
{
    std::vector<OfflineQueueItem> items;
    items.reserve(queue_.size());
    for (const Entry& entry : queue_)
        items.push_back(entry.item);
    return items;
}

} // namespace tavlimo::telemetry
