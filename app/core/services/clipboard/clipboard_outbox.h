#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardAccountCrypto;
class ClipboardAccountSync;
class ClipboardApplyCoordinator;
class ClipboardCryptoService;
class ClipboardDeviceRegistry;
class ClipboardIdentity;
class ClipboardRelayApi;
class ClipboardStore;

// This device's content on its way to the relay: copies queued as drafts, sealed into events
// (images uploaded in chunks first) and posted until the relay acknowledges them durably, and
// deletions of this device's own events, signed and delivered before any new event. What has
// been sealed is kept as the wire copy, so a repeated post sends the very same bytes. Every
// operation runs inside the sync service's lock.
class ClipboardOutbox {
public:
    static constexpr qint64 kDraftLifetimeSeconds = 86'400;
    static constexpr int kMaxReseals = 2;
    static constexpr int kMaxDeletionTargets = 100;
    static constexpr int kSweepLimit = 1000;

    ClipboardOutbox(ClipboardRelayApi& relay, ClipboardAccountSync& accounts, ClipboardDeviceRegistry& registry,
                    ClipboardStore& store, const ClipboardAccountCrypto& accountCrypto,
                    const ClipboardCryptoService& crypto, const ClipboardIdentity& identity, const Clock& clock);

    void setApplyCoordinator(ClipboardApplyCoordinator* coordinator) { applyCoordinator_ = coordinator; }

    // The new event's id.
    QCoro::Task<QString> captureLocked(QByteArray bytes, QString contentType, QString intent, QString parentEventId);
    QCoro::Task<> flushLocked();
    QCoro::Task<> deleteEventsLocked(QStringList eventIds);

private:
    QCoro::Task<> post(QString eventId);
    QCoro::Task<Json> prepare(QString eventId);
    // The attachment reference of the event and the image's manifest.
    QCoro::Task<std::pair<Json, Json>> uploadImage(QByteArray bytes, Json fields);
    QCoro::Task<> flushDeletions();
    Json eventFields(const QString& eventId, const Json& draft) const;
    qint64 seconds() const;

    ClipboardRelayApi& relay_;
    ClipboardAccountSync& accounts_;
    ClipboardDeviceRegistry& registry_;
    ClipboardStore& store_;
    const ClipboardAccountCrypto& accountCrypto_;
    const ClipboardCryptoService& crypto_;
    const ClipboardIdentity& identity_;
    const Clock& clock_;
    ClipboardApplyCoordinator* applyCoordinator_ = nullptr;
};

} // namespace tavlimo::clipboard
