#pragma once

#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo::clipboard {

// The last copy this device captured, as evidence of how fresh a received copy is: a reply to
// it (an event naming it as parent) within 30 seconds and while the clipboard still holds it is
// as old as that copy; anything else is as old as its own creation time says.
class ClipboardCaptureCausality {
public:
    static constexpr milliseconds kReplyWindow {30'000};

    void remember(QString eventId, QDateTime capturedAt, QString revision);
    void forget();
    const std::optional<QString>& lastEventId() const { return eventId_; }

    // `payload` is a received event's payload; `revision` the clipboard's when the pull began.
    ClipboardDeliveryEvidence evidence(const Json& payload, const QString& revision, bool textOn, bool imageOn,
                                       const QDateTime& now) const;

private:
    std::optional<QString> eventId_;
    std::optional<QDateTime> capturedAt_;
    std::optional<QString> revision_;
};

} // namespace tavlimo::clipboard
