/*
 * Talks to the host's clipboard code, with requests on a method channel and notices on an event
 * channel. Requests pass through call(), which turns a failed answer into a
 * ClipboardPlatformError. configure() sets the session that later requests send or are compared
 * with, so it has to come first. Replies are loosely typed, and a value of an unexpected type
 * counts as a refusal or as absent rather than being converted.
 */
#include "app/core/services/clipboard/clipboard_platform_adapter.h"

#include "app/core/services/clipboard/clipboard_content_rules.h"
#include "app/core/services/clipboard/clipboard_errors.h"

#include <QPointer>

namespace tavlimo::clipboard {

namespace {

// Stricter than QVariant::toBool(), which would also convert the number 1 or the text "true"; both
// are false here.
bool isTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Accepts the number types a reply may carry and drops the fraction of a double: 1500.9 becomes
// 1,500 ms. A missing or other value gives no time instead of the epoch.
std::optional<QDateTime> millisecondsTime(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
    case QMetaType::Double:
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.toDouble()));
    default:
        return std::nullopt;
    }
}

} // namespace

ClipboardPlatformAdapter::ClipboardPlatformAdapter(runtime::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent)
    , methods_(QString::fromLatin1(kMethodChannel), messenger)
    , events_(QString::fromLatin1(kEventChannel), messenger)
{
}

// The two failure answers are told apart from a plain value here, so callers only have to
// interpret what the host returned.
QCoro::Task<QVariant> ClipboardPlatformAdapter::call(QString method, QVariant arguments)
{
    const runtime::MethodResult result = co_await methods_.call(std::move(method), std::move(arguments));
    if (result.isNotImplemented())
        throw ClipboardPlatformError(QStringLiteral("not_implemented"));
    if (result.isError())
        throw ClipboardPlatformError(result.errorCode);
    co_return result.value;
}

// Overwrites both values each time: a reply without a textual status sets "error", and one without
// the permission flag withdraws an earlier true.
void ClipboardPlatformAdapter::adoptStatus(const QVariantMap& reply)
{
    const QVariant status = reply.value(QStringLiteral("status"));
    status_ = isText(status) ? status.toString() : QStringLiteral("error");
    permissionCanRequest_ = isTrue(reply.value(QStringLiteral("permissionCanRequest")));
}

QCoro::Task<> ClipboardPlatformAdapter::configure(bool capture, bool enabled, QString session)
{
    const QVariantMap arguments {{QStringLiteral("session"), session},
                                 {QStringLiteral("enabled"), enabled},
                                 {QStringLiteral("capture"), capture},
                                 {QStringLiteral("keepCopies"), false}};
    const QVariant reply = co_await call(QStringLiteral("configure"), arguments);
    // Adopted only after the host answered. If the call throws, the former session stays in force,
    // while a refusal still switches to the new one.
    session_ = session;
    // A refused configuration answers false instead of a map: the status becomes "error".
    adoptStatus(reply.toMap());
}

QCoro::Task<ClipboardPlatformSnapshot> ClipboardPlatformAdapter::snapshot()
{
    const QVariant answer = co_await call(QStringLiteral("snapshot"));
    const QVariantMap reply = answer.toMap();
    const QVariant revision = reply.value(QStringLiteral("revision"));
    // Checked before the status is adopted, so an unusable reply leaves the previous status
    // untouched.
    if (reply.isEmpty() || !isText(revision))
        throw StateError(QStringLiteral("clipboard_platform_unavailable"));
    adoptStatus(reply);
    ClipboardPlatformSnapshot snapshot;
    snapshot.revision = revision.toString();
    // Needs the host's consent and the local switch; either one alone is not enough.
    snapshot.autoApplyAllowed = isTrue(reply.value(QStringLiteral("enabled"))) && autoApply_;
    snapshot.lastLocalCopy = millisecondsTime(reply.value(QStringLiteral("lastLocalCopy")));
    co_return snapshot;
}

QCoro::Task<bool> ClipboardPlatformAdapter::write(QByteArray bytes, QString contentType, QString eventId, bool manual,
                                                  QString expectedRevision, std::optional<QString> expectedSession)
{
    validateClipboardContent(contentType, bytes);
    // A caller that names a session gets false without any request once that session was replaced.
    // Without one, the current session is used unchecked.
    if (expectedSession && *expectedSession != session_)
        co_return false;
    // The expected revision is passed on and not compared here, so the host's answer decides
    // whether the write took place.
    const QVariantMap arguments {{QStringLiteral("session"), session_},
                                 {QStringLiteral("expectedRevision"), expectedRevision},
                                 {QStringLiteral("eventId"), eventId},
                                 {QStringLiteral("contentType"), contentType},
                                 {QStringLiteral("bytes"), bytes},
                                 {QStringLiteral("manual"), manual}};
    const QVariant reply = co_await call(QStringLiteral("write"), arguments);
    const bool written = isTrue(reply);
    // Only a confirmed write changes the owner; after a refusal the earlier event id remains.
    if (written)
        ownedEventId_ = eventId;
    co_return written;
}

// The automatic path: it goes through write() as not manual and names no session. With automatic
// applying off it returns false and the host is not asked.
QCoro::Task<bool> ClipboardPlatformAdapter::writeIfRevision(QByteArray bytes, QString contentType, QString eventId,
                                                            QString revision)
{
    if (!autoApply_)
        co_return false;
    const bool written = co_await write(std::move(bytes), std::move(contentType), std::move(eventId), false,
                                        std::move(revision));
    co_return written;
}

QCoro::Task<bool> ClipboardPlatformAdapter::clearIfOwned(std::optional<QString> eventId)
{
    QVariantMap arguments {{QStringLiteral("session"), session_}};
    // Without an id the key is left out entirely, so the host can tell this from a request for one
    // particular event.
    if (eventId)
        arguments.insert(QStringLiteral("eventId"), *eventId);
    const QVariant reply = co_await call(QStringLiteral("clearIfOwned"), arguments);
    const bool cleared = isTrue(reply);
    // The owner is forgotten only when the host confirms; otherwise a later call can still refer
    // to it.
    if (cleared)
        ownedEventId_.reset();
    co_return cleared;
}

QCoro::Task<bool> ClipboardPlatformAdapter::requestReadPermission(QString session)
{
    // The test for an empty session matters before configure() has run, when an empty argument
    // could equal an empty session_.
    if (session.isEmpty() || session != session_)
        co_return false;
    // Awaited from a local: g++ 12 miscompiles a braced initialiser inside a co_await expression.
    const QVariantMap arguments {{QStringLiteral("session"), session}};
    const QVariant reply = co_await call(QStringLiteral("requestReadPermission"), arguments);
    // The session may have changed while the host showed its prompt.
    if (session != session_ || reply.typeId() != QMetaType::QVariantMap)
        co_return false;
    // Only a map gets this far, so another kind of answer returns false and keeps the known
    // status, unlike in configure().
    adoptStatus(reply.toMap());
    co_return true;
}

QCoro::Task<bool> ClipboardPlatformAdapter::openPermissionSettings(QString session)
{
    if (session.isEmpty() || session != session_)
        co_return false;
    // Awaited from a local: g++ 12 miscompiles a braced initialiser inside a co_await expression.
    const QVariantMap arguments {{QStringLiteral("session"), session}};
    const QVariant reply = co_await call(QStringLiteral("openPermissionSettings"), arguments);
    // The session is compared again because it may have changed during the wait. The reply carries
    // no status, so the stored one stays as it was.
    co_return session == session_ && isTrue(reply);
}

QCoro::Task<> ClipboardPlatformAdapter::updateTray(QVariantMap labels)
{
    // The returned value is ignored, but a failed answer still throws out of call().
    co_await call(QStringLiteral("updateTray"), labels);
}

void ClipboardPlatformAdapter::listenToEvents()
{
    if (listening_)
        return;
    // Set before listen(), so that an error reported during that call can clear it and is not
    // overwritten afterwards.
    listening_ = true;
    runtime::EventChannel::Listener listener;
    // The messenger keeps the listener for good: it must not reach an adapter that is gone.
    QPointer<ClipboardPlatformAdapter> self(this);
    // An event that is not a map still arrives, as an empty one.
    listener.onEvent = [self](const QVariant& event) {
        if (self)
            emit self->hostEvent(event.toMap());
    };
    listener.onError = [self](const runtime::MethodResult& error) {
        if (!self)
            return;
        // Cleared before the signal, so a directly connected slot can call listenToEvents() again
        // at once.
        self->listening_ = false;
        emit self->hostEventsFailed(error.isError() ? error.errorCode : QStringLiteral("not_implemented"));
    };
    events_.listen(std::move(listener));
}

} // namespace tavlimo::clipboard
