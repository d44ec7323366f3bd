/*
 * Remembers the last local capture and uses it to estimate how old a received copy is. A reply to
 * that capture gets its age from this device's own clock; other events rely on the sender's
 * creation time.
 */
#include "app/core/services/clipboard/clipboard_capture_causality.h"

#include "app/core/services/clipboard/clipboard_protocol.h"


namespace tavlimo::clipboard {

void ClipboardCaptureCausality::remember(QString eventId, QDateTime capturedAt, QString revision)
{
    eventId_ = std::move(eventId);
    capturedAt_ = std::move(capturedAt);
    revision_ = std::move(revision);
}

void ClipboardCaptureCausality::forget()
{
    eventId_.reset();
    capturedAt_.reset();
    revision_.reset();
}

ClipboardDeliveryEvidence ClipboardCaptureCausality::evidence(const Json& payload, const QString& revision, bool textOn,
                                                              bool imageOn, const QDateTime& now) const
{
    // A switched-off content type yields no evidence by either route.
    const bool typeOn = protocol::equalsText(payload.value("content_type", Json()), "image") ? imageOn : textOn;
    // Without a capture this is a whole day, which fails the reply window below.
    const milliseconds sinceCapture = capturedAt_ ? milliseconds(capturedAt_->msecsTo(now)) : ClipboardDeliveryEvidence::kNone;
    if (typeOn && eventId_ && protocol::equalsText(payload.value("parent_event_id", Json()), eventId_->toStdString())
        && revision_ == revision && sinceCapture.count() >= 0 && sinceCapture <= kReplyWindow)
        return {true, sinceCapture};
    if (!typeOn)
        return {};
    try {
        const qint64 createdAt = protocol::decimal(payload.value("created_at", Json()));
        const qint64 nowMs = now.toMSecsSinceEpoch();
        // A creation time in the future counts as now (and cannot overflow the product below).
        if (createdAt > nowMs / 1000)
            return {true, milliseconds(0)};
        // created_at is in seconds: a value of 1,000 at a local time of 1,004,500 ms gives an age
        // of 4,500 ms.
        return {true, milliseconds(nowMs - createdAt * 1000)};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace tavlimo::clipboard
