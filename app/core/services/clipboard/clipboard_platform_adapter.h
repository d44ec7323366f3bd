#pragma once

#include "runtime/event_channel.h"
#include "runtime/method_channel.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <optional>

namespace tavlimo::clipboard {

// One look at the host's clipboard: its revision (which moves with every change of the
// clipboard and every lifecycle change of the host), whether a received copy may be written now,
// and when the host last read a copy made on this device.
struct ClipboardPlatformSnapshot {
    QString revision;
    bool autoApplyAllowed = false;
    std::optional<QDateTime> lastLocalCopy;
};

// The library's side of the host's clipboard: it configures the host's capture session, reads
// snapshots, writes received content under a revision check, clears what this application wrote,
// asks for the read permission, and passes the host's events on. A call the host refuses with an
// error, or that nobody answers, raises ClipboardPlatformError; the adapter does not catch it.
class ClipboardPlatformAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr char kMethodChannel[] = "tavlimo/clipboard";
    static constexpr char kEventChannel[] = "tavlimo/clipboard/events";

    // Without a messenger every call fails as an unanswered channel does.
    explicit ClipboardPlatformAdapter(runtime::BinaryMessenger* messenger, QObject* parent = nullptr);

    const QString& session() const { return session_; }
    // The host's last reported status: "paused", "locked", "ready", "manual_required",
    // "unsupported" or "error".
    const QString& status() const { return status_; }
    void setStatus(QString status) { status_ = std::move(status); }
    bool permissionCanRequest() const { return permissionCanRequest_; }
    // Whether the controller allows automatic application at all.
    bool autoApply() const { return autoApply_; }
    void setAutoApply(bool on) { autoApply_ = on; }
    const std::optional<QString>& ownedEventId() const { return ownedEventId_; }

    QCoro::Task<> configure(bool capture, bool enabled, QString session);
    // Raises StateError "clipboard_platform_unavailable" for a reply without a revision.
    QCoro::Task<ClipboardPlatformSnapshot> snapshot();
    // Checks the content first (validateClipboardContent raises); false without a call when
    // `expectedSession` is given and is not the adapter's session.
    QCoro::Task<bool> write(QByteArray bytes, QString contentType, QString eventId, bool manual,
                            QString expectedRevision, std::optional<QString> expectedSession = std::nullopt);
    // An automatic write: false without a call while auto apply is off.
    QCoro::Task<bool> writeIfRevision(QByteArray bytes, QString contentType, QString eventId, QString revision);
    QCoro::Task<bool> clearIfOwned(std::optional<QString> eventId = std::nullopt);
    QCoro::Task<bool> requestReadPermission(QString session);
    QCoro::Task<bool> openPermissionSettings(QString session);
    // The labels of the status menu's clipboard entries ("statusLabel", "openLabel",
    // "pauseLabel") and the pause entry's check mark ("enabled").
    QCoro::Task<> updateTray(QVariantMap labels);

    // Starts listening to the host's events on the first call; they then arrive as hostEvent.
    void listenToEvents();

signals:
    // A copy of each map the host sends: "status", "content" and "action" events.
    void hostEvent(const QVariantMap& event);
    // The event stream failed; no further events follow until it is listened to again.
    void hostEventsFailed(const QString& code);

private:
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});
    void adoptStatus(const QVariantMap& reply);

    runtime::MethodChannel methods_;
    runtime::EventChannel events_;
    bool listening_ = false;
    QString session_;
    QString status_ = QStringLiteral("paused");
    bool permissionCanRequest_ = false;
    bool autoApply_ = true;
    std::optional<QString> ownedEventId_;
};

} // namespace tavlimo::clipboard
