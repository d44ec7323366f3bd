#pragma once

#include "app/core/utils/async_mutex.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace tavlimo {
class Clock;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardPlatformAdapter;
class ClipboardStore;
struct ClipboardPlatformSnapshot;

using std::chrono::milliseconds;

// How old a received content's originating copy was when it arrived, as far as this device can
// tell; without evidence a day, which never passes the freshness window.
struct ClipboardDeliveryEvidence {
    static constexpr milliseconds kNone {86'400'000};
    bool present = false;
    milliseconds age = kNone;
};

// One received event offered for automatic application.
struct ClipboardApplyCandidate {
    QString eventId;
    QString contentType;
    bool live = false;          // its delivery intent is "live", not "history_only"
    bool senderEnabled = false; // enabled in the registry, and the pull answered a live notice
    bool evidencePresent = false;
    milliseconds evidenceAge = ClipboardDeliveryEvidence::kNone;
    QDateTime receivedAt;
    bool fromThisDevice = false;
    // The content bytes (text, or the image fetched from the relay); the coordinator wipes them.
    std::function<QCoro::Task<QByteArray>()> load;
};

enum class ClipboardApplyResult { applied, historyOnly, superseded, alreadyAttempted, failed };

// Decides, for every new record the inbox pull offers, whether to write it to this device's
// clipboard at once: only content copied live on another enabled device moments ago, with nothing
// newer on either side and no copy on this device in the last two seconds. Each event is applied
// automatically at most once, ever (the store's claim is taken before the write); every other
// record stays in the history, from where the user copies it by hand.
class ClipboardApplyCoordinator {
public:
    static constexpr milliseconds kFreshness {30'000};
    static constexpr milliseconds kLocalQuiet {2'000};

    ClipboardApplyCoordinator(ClipboardStore& store, ClipboardPlatformAdapter& adapter, const Clock& clock);

    // Fails only when the first snapshot of the clipboard fails.
    QCoro::Task<ClipboardApplyResult> consider(ClipboardApplyCandidate candidate);
    // Every admitted application that has not finished yet becomes superseded.
    void invalidate() { ++invalidations_; }

    bool fresh(const ClipboardApplyCandidate& candidate) const;
    bool allowed(const ClipboardPlatformSnapshot& snapshot) const;

private:
    QCoro::Task<ClipboardApplyResult> applyStep(ClipboardApplyCandidate candidate, quint64 admission,
                                                QString revision, QByteArray bytes);

    ClipboardStore& store_;
    ClipboardPlatformAdapter& adapter_;
    const Clock& clock_;
    quint64 invalidations_ = 0;
    // Apply steps run one after another, in the order they were queued.
    AsyncMutex chain_;
};

} // namespace tavlimo::clipboard
