#pragma once

#include "app/core/services/clipboard/clipboard_account_sync.h"
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_image_fetcher.h"
#include "app/core/services/clipboard/clipboard_inbox_pull.h"
#include "app/core/services/clipboard/clipboard_outbox.h"
#include "app/core/services/clipboard/clipboard_relay_api.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardAccountCrypto;
class ClipboardCryptoService;
class ClipboardIdentity;
class ClipboardStore;
class HttpClipboardTransport;

// The engine of clipboard sync for one scope (one account, one relay origin, one device
// identity), over objects its owner keeps alive: enabling this device, keys, devices and security
// events, capture and upload, deletions, the inbox pull and received images.
//
// Every public operation but imageContent runs its whole body under one lock, so the operations
// of one service never interleave across their waits; one that needs another (a pull refreshing
// the keys) calls that one's body directly while it holds the lock. After close() the service
// does nothing more: enable, capture, flush and pull fail with "sync stopped", the rest at their
// first relay request.
class ClipboardSyncService {
public:
    ClipboardSyncService(const ClipboardAccountCrypto& accountCrypto, ClipboardApplyCoordinator* applyCoordinator,
                         const ClipboardCryptoService& crypto, const ClipboardIdentity& identity,
                         ClipboardStore& store, HttpClipboardTransport& transport, const Clock& clock);

    // Called after a security refresh stored new notices.
    void setNoticesCallback(std::function<void()> callback) { accounts_.setNoticesCallback(std::move(callback)); }

    const ClipboardDeviceRegistry& registry() const { return registry_; }
    HttpClipboardTransport& transport() const { return relay_.transport(); }
    ClipboardApplyCoordinator* applyCoordinator() const { return applyCoordinator_; }
    bool isStopped() const { return stopped_; }

    QCoro::Task<> enable(QString label, bool reset);
    QCoro::Task<> disable();
    QCoro::Task<> revokeDevice(QString deviceId);
    QCoro::Task<ClipboardKeyState> refreshKeys();
    QCoro::Task<> refreshDevices();
    QCoro::Task<> refreshSecurity(bool notify = true);

    QCoro::Task<QString> capture(QByteArray bytes, QString contentType, QString intent = QStringLiteral("live"),
                                 QString parentEventId = QString());
    QCoro::Task<> flush();
    QCoro::Task<> deleteEvents(QStringList eventIds);
    QCoro::Task<QByteArray> imageContent(Json record) { return images_.imageContent(std::move(record)); }

    // Completes after the whole pull and after every automatic application it started.
    QCoro::Task<> pull(bool normalOnline = false, ClipboardEvidenceFunction evidence = {});

    QCoro::Task<> close();

private:
    void requireRunning() const;

    ClipboardRelayApi relay_;
    ClipboardStore& store_;
    ClipboardApplyCoordinator* applyCoordinator_;
    ClipboardDeviceRegistry registry_;
    ClipboardAccountSync accounts_;
    ClipboardOutbox outbox_;
    ClipboardImageFetcher images_;
    ClipboardInboxPull inbox_;
    AsyncMutex lock_;
    bool stopped_ = false;
};

} // namespace tavlimo::clipboard
