#pragma once

#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/json.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <vector>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardAccountSync;
class ClipboardCryptoService;
class ClipboardDeviceRegistry;
class ClipboardIdentity;
class ClipboardImageFetcher;
class ClipboardRelayApi;

// How old the copy behind a received event was, as the controller judges it.
using ClipboardEvidenceFunction = std::function<ClipboardDeliveryEvidence(const Json& sealedEvent)>;

// How this device receives: its inbox at the relay, page by page from the stored cursor. Every
// item is checked (signature, keys, sender, time, replays, deletion authority); what passes is
// stored with the page's tombstones and the advanced cursor in one transaction, what fails is
// quarantined, and each new record is offered for automatic application. Runs inside the sync
// service's lock; the applications it starts may outlive it.
class ClipboardInboxPull {
public:
    static constexpr int kMaxPages = 10'000;
    static constexpr qint64 kFutureSkewSeconds = 60;
    static inline const QString kQuarantineReason = QStringLiteral("invalidFormat");

    ClipboardInboxPull(ClipboardRelayApi& relay, ClipboardAccountSync& accounts, ClipboardDeviceRegistry& registry,
                       ClipboardStore& store, ClipboardImageFetcher& images, const ClipboardCryptoService& crypto,
                       const ClipboardIdentity& identity, const Clock& clock);

    void setApplyCoordinator(ClipboardApplyCoordinator* coordinator) { applyCoordinator_ = coordinator; }

    // Appends every automatic application it starts to `applications`, also when it fails later.
    QCoro::Task<> pullLocked(bool normalOnline, ClipboardEvidenceFunction evidence,
                             std::vector<QCoro::Task<ClipboardApplyResult>>* applications);

private:
    // What one page gathers before its commit.
    struct Page {
        ClipboardStore::Records records;
        std::map<QString, Json> stateWrites;
        QSet<QString> consumed;
        QSet<QString> tombstones;
        std::map<qint64, QString> quarantined;
        bool devicesRefreshed = false;
    };

    QCoro::Task<> processItem(Json item, qint64 cursor, Page* page);
    QCoro::Task<Json> receiveEvent(Json event, Page* page);
    QCoro::Task<> receiveEventItem(Json event, Page* page);
    QSet<QString> deletion(const Json& command, Page& page) const;
    void consumePendingDeletions(const QString& eventId, const QString& sender, Page& page) const;
    void commit(const Page& page, qint64 from, qint64 to);
    void offer(const Page& page, bool normalOnline, const ClipboardEvidenceFunction& evidence,
               std::vector<QCoro::Task<ClipboardApplyResult>>& applications);

    std::optional<Json> stateOf(const QString& key, const Page& page) const;
    std::optional<Json> recordOf(const QString& eventId, const Page& page) const;
    qint64 seconds() const;

    ClipboardRelayApi& relay_;
    ClipboardAccountSync& accounts_;
    ClipboardDeviceRegistry& registry_;
    ClipboardStore& store_;
    ClipboardImageFetcher& images_;
    const ClipboardCryptoService& crypto_;
    const ClipboardIdentity& identity_;
    const Clock& clock_;
    ClipboardApplyCoordinator* applyCoordinator_ = nullptr;
};

} // namespace tavlimo::clipboard
