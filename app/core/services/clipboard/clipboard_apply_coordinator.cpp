/*
 * Takes a received event through admission, loading and a guarded write to the host clipboard.
 * consider() filters the candidate, notes the clipboard revision and draws an admission number,
 * then loads the content without holding the queue. applyStep() waits its turn in chain_, repeats
 * the checks and writes. The counter invalidations_ links the two: a later admission or a call to
 * invalidate() changes it, so an earlier candidate finds its number outdated and gives way.
 */
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"

#include "app/core/services/clipboard/clipboard_platform_adapter.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/secret_bytes.h"

namespace tavlimo::clipboard {

ClipboardApplyCoordinator::ClipboardApplyCoordinator(ClipboardStore& store, ClipboardPlatformAdapter& adapter,
                                                     const Clock& clock)
    : store_(store)
    , adapter_(adapter)
    , clock_(clock)
{
}

bool ClipboardApplyCoordinator::fresh(const ClipboardApplyCandidate& candidate) const
{
    // Age on arrival plus time held here must stay within the window. With 20,000 ms of evidence,
    // a candidate held for 10,000 ms still passes and one held for 10,001 ms does not. A negative
    // value on either side, as after a clock step backwards, counts as not fresh.
    const milliseconds sinceReception(clock_.nowMs() - candidate.receivedAt.toMSecsSinceEpoch());
    return sinceReception.count() >= 0 && candidate.evidenceAge.count() >= 0
           && candidate.evidenceAge + sinceReception <= kFreshness;
}

bool ClipboardApplyCoordinator::allowed(const ClipboardPlatformSnapshot& snapshot) const
{
    if (!snapshot.autoApplyAllowed)
        return false;
    if (!snapshot.lastLocalCopy)
        return true;
    // A copy on this device a moment ago is what the user wants on the clipboard; a time in the
    // future is not trusted either.
    return clock_.nowMs() - snapshot.lastLocalCopy->toMSecsSinceEpoch() >= kLocalQuiet.count();
}

QCoro::Task<ClipboardApplyResult> ClipboardApplyCoordinator::consider(ClipboardApplyCandidate candidate)
{
    if (!candidate.live || !candidate.senderEnabled || !candidate.evidencePresent || candidate.fromThisDevice)
        co_return ClipboardApplyResult::historyOnly;
    if (!fresh(candidate))
        co_return ClipboardApplyResult::historyOnly;
    const ClipboardPlatformSnapshot first = co_await adapter_.snapshot();
    if (!allowed(first))
        co_return ClipboardApplyResult::historyOnly;
    // The increment both supersedes every earlier admission and gives this one its number, so of
    // two candidates loading at once the later wins, whichever finishes first.
    const quint64 admission = ++invalidations_;
    QByteArray bytes;
    try {
        bytes = co_await candidate.load();
    } catch (...) {
        co_return ClipboardApplyResult::failed;
    }
    // Made before it is awaited: the candidate holds a function, and g++ 12 destroys such a
    // temporary inside a co_await expression twice.
    QCoro::Task<ClipboardApplyResult> step = applyStep(std::move(candidate), admission, first.revision, std::move(bytes));
    const ClipboardApplyResult result = co_await std::move(step);
    co_return result;
}

QCoro::Task<ClipboardApplyResult> ClipboardApplyCoordinator::applyStep(ClipboardApplyCandidate candidate,
                                                                       quint64 admission, QString revision,
                                                                       QByteArray bytes)
{
    AsyncMutex::Guard turn = co_await chain_.lock();
    ClipboardApplyResult result = ClipboardApplyResult::failed;
    try {
        // Loading and queueing may have taken a while, so freshness is measured again before the
        // clipboard is touched.
        if (invalidations_ != admission || !fresh(candidate)) {
            result = ClipboardApplyResult::superseded;
        } else {
            const ClipboardPlatformSnapshot second = co_await adapter_.snapshot();
            // The clipboard must be as it was at admission: no local change, no lock, no new session.
            if (invalidations_ != admission || !allowed(second) || second.revision != revision) {
                result = ClipboardApplyResult::superseded;
            } else if (!store_.claimAutoApply(candidate.eventId)) {
                result = ClipboardApplyResult::alreadyAttempted;
            } else {
                // The write is tied to the revision seen at admission, which covers a copy made
                // between the second snapshot and this call. The claim is already spent by then,
                // so a refused write is not tried again automatically.
                const bool written = co_await adapter_.writeIfRevision(bytes, candidate.contentType,
                                                                       candidate.eventId, revision);
                result = written ? ClipboardApplyResult::applied : ClipboardApplyResult::superseded;
            }
        }
    } catch (...) {
        result = ClipboardApplyResult::failed;
    }
    // Reached on each outcome, since the handler above catches whatever the steps throw.
    wipeBytes(bytes);
    co_return result;
}

} // namespace tavlimo::clipboard
