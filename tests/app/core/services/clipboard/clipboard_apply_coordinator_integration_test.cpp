// When a received copy is written to this device's clipboard by itself: the coordinator's rules,
// over a store file and the host's clipboard adapter on an in-memory clipboard.
#include "app/core/services/clipboard/clipboard_apply_coordinator.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"

#include "tests/support/clipboard_device_rig.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using namespace std::chrono_literals;
using Result = ClipboardApplyResult;

// The parameters are taken by value because a coroutine keeps its own copy of them: `text` has to
// outlive the caller's statement while the task sleeps. The clock is only pointed to and must
// outlive the task.
QCoro::Task<QByteArray> textAfter(test::VirtualClock* clock, std::chrono::milliseconds wait, QByteArray text)
{
    // A zero wait returns the text without registering a timer, so `pendingTimers() > 0` in the
    // tests shows that a slow load has reached its sleep.
    if (wait.count() > 0)
        co_await clock->sleep(wait);
    co_return text;
}

// The `co_return` after the throw is never reached, but it makes this function a coroutine.
// Without it the error would leave the call itself instead of being kept in the task and raised
// where the task is awaited.
QCoro::Task<QByteArray> failingLoad() { throw StateError(QStringLiteral("not_found")); co_return {}; }

class ApplyCoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    QTemporaryDir folder;
    // The rig is built from the crypto service, the clock and the folder's path, so it has to be
    // declared after these three; members are also destroyed in reverse order, which takes the rig
    // down first.
    test::ClipboardDeviceRig device {QStringLiteral("dev_here"), *crypto, clock, QUrl(QStringLiteral("http://127.0.0.1:9")),
                                     folder.path()};
    ClipboardApplyCoordinator& coordinator = device.coordinator;
    qint64 received = 0;

    void SetUp() override { device.configureClipboard(); }

    // An eligible candidate with a stored record, whose text arrives after `loadWait` of virtual time.
    ClipboardApplyCandidate candidate(const QString& id, const QByteArray& text = "received",
                                      std::chrono::milliseconds age = 1s, std::chrono::milliseconds loadWait = 0ms)
    {
        const qint64 cursor = device.store->cursor();
        // The store only lets an event be claimed while it has a record for it, so each candidate
        // first gets one. The page moves the cursor on by one, from 4 to 5 for example, and
        // carries this single record.
        device.store->commitInboxPage({}, cursor, cursor + 1, {}, {{id, Json {{"event", Json::object()}, {"content", ""}}}});
        // These defaults pass every admission rule, so a test that changes one field knows which
        // rule gave the refusal.
        ClipboardApplyCandidate c;
        c.eventId = id;
        c.contentType = QStringLiteral("text");
        c.live = true;
        c.senderEnabled = true;
        c.evidencePresent = true;
        c.evidenceAge = age;
        c.receivedAt = clock.now();
        // The lambda is not a coroutine itself. It hands copies of its captures to textAfter(), so
        // the task it returns still works after the candidate and its `load` are gone.
        c.load = [this, loadWait, text]() { return textAfter(&clock, loadWait, text); };
        return c;
    }
    Result consider(ClipboardApplyCandidate c)
    {
        // The result stays empty if the task ends in an error; the check for "ok" then fails the
        // test, and `failed` is only a value to return. A test that expects `failed` therefore
        // still needs the task to end normally.
        std::optional<Result> result;
        EXPECT_EQ(device.run(coordinator.consider(std::move(c)), &result), "ok");
        return result.value_or(Result::failed);
    }
    QString clipboardText() const { return device.pasteboard.string(host::ClipboardPasteboard::kTextType).value_or(QString()); }
};

TEST_F(ApplyCoordinatorTest, OnlyFreshLiveCopiesOfOtherEnabledDevicesAreApplied)
{
    EXPECT_EQ(consider(candidate(QStringLiteral("e1"), "live and fresh")), Result::applied);
    EXPECT_EQ(clipboardText(), QStringLiteral("live and fresh"));
    // The window includes its upper end: 30,000 ms is applied here, and 30,001 ms is refused in
    // the table below.
    EXPECT_EQ(consider(candidate(QStringLiteral("e2"), "at the window", 30s)), Result::applied) << "30 s is still fresh";

    // Each row breaks one condition of an otherwise eligible candidate. A refusal at admission is
    // reported as `historyOnly`, unlike `superseded`, which stands for a candidate that was
    // admitted and overtaken later.
    const struct {
        const char* name;
        std::function<void(ClipboardApplyCandidate&)> change;
    } refused[] = {
        {"history only", [](ClipboardApplyCandidate& c) { c.live = false; }},
        {"sender not enabled", [](ClipboardApplyCandidate& c) { c.senderEnabled = false; }},
        {"no evidence", [](ClipboardApplyCandidate& c) {
             // Both fields change together because a candidate without evidence has no age to give
             // either.
             c.evidencePresent = false;
             c.evidenceAge = ClipboardDeliveryEvidence::kNone;
         }},
        {"from this device", [](ClipboardApplyCandidate& c) { c.fromThisDevice = true; }},
        {"older than the window", [](ClipboardApplyCandidate& c) { c.evidenceAge = 30'001ms; }},
        {"negative age", [](ClipboardApplyCandidate& c) { c.evidenceAge = -1ms; }},
        {"received in the future", [this](ClipboardApplyCandidate& c) { c.receivedAt = clock.now().addSecs(1); }},
    };
    int n = 0;
    for (const auto& r : refused) {
        // Every row gets an id of its own, r1, r2 and so on, so that no refusal can come from an
        // earlier attempt at the same event.
        ClipboardApplyCandidate c = candidate(QStringLiteral("r%1").arg(++n), "must not land");
        r.change(c);
        EXPECT_EQ(consider(std::move(c)), Result::historyOnly) << r.name;
    }
    // The last text that was applied is still there, so none of the refused rows wrote to the
    // clipboard and then reported a refusal.
    EXPECT_EQ(clipboardText(), QStringLiteral("at the window"));

    // This comes last because the switch stays off and would refuse every later candidate,
    // whatever its fields.
    device.adapter.setAutoApply(false);
    EXPECT_EQ(consider(candidate(QStringLiteral("off"))), Result::historyOnly) << "auto apply switched off";
}

TEST_F(ApplyCoordinatorTest, ALocalCopyAMomentAgoWins)
{
    device.pasteboard.copyText(QStringLiteral("copied here"));
    // The host notices the copy during this poll, and the local copy's two seconds are counted on
    // the same virtual clock.
    device.host->poll();
    clock.advance(1900ms);
    EXPECT_EQ(consider(candidate(QStringLiteral("e1"))), Result::historyOnly);
    // The clock now stands at 1,900 + 100 = 2,000 ms after the copy, the first moment at which a
    // received text may replace it.
    clock.advance(100ms);
    EXPECT_EQ(consider(candidate(QStringLiteral("e2"), "two seconds later")), Result::applied);
}

TEST_F(ApplyCoordinatorTest, AStepThatStartsLateIsSuperseded)
{
    // Evidence 25 s old passes admission, but loading takes another 6 s. At 31 s the 30 s window
    // has closed, so freshness has to be judged again just before the write.
    test::TaskProbe<Result> late(coordinator.consider(candidate(QStringLiteral("e1"), "late", 25s, 6s)));
    // The clock may only move once the load is asleep. If it moved earlier, the sleep would begin
    // at the later time and not be woken by this advance.
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(6s);
    ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
    EXPECT_EQ(late.value(), Result::superseded);
    EXPECT_TRUE(clipboardText().isEmpty());
}

TEST_F(ApplyCoordinatorTest, OnlyTheLatestOfTwoIsApplied)
{
    test::TaskProbe<Result> older(coordinator.consider(candidate(QStringLiteral("e1"), "older", 1s, 1s)));
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() > 0; }));
    // The newer candidate needs no waiting and finishes while the older one is still loading. When
    // the older text arrives a second later it must not overwrite the newer one, although its own
    // age is still fine.
    test::TaskProbe<Result> newer(coordinator.consider(candidate(QStringLiteral("e2"), "newer")));
    ASSERT_TRUE(test::waitUntil([&] { return newer.done(); }));
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return older.done(); }));
    EXPECT_EQ(newer.value(), Result::applied);
    EXPECT_EQ(older.value(), Result::superseded);
    EXPECT_EQ(clipboardText(), QStringLiteral("newer"));
}

TEST_F(ApplyCoordinatorTest, ChangesBetweenAdmissionAndTheStepCancelIt)
{
    // An invalidation (a native event) while the content loads.
    test::TaskProbe<Result> invalidated(coordinator.consider(candidate(QStringLiteral("e1"), "x", 1s, 1s)));
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() > 0; }));
    // The candidate was admitted and its content is loading, so only a check made after the load
    // can notice this call.
    coordinator.invalidate();
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return invalidated.done(); }));
    EXPECT_EQ(invalidated.value(), Result::superseded);

    // The clipboard changes between the two snapshots: not claimed, so it may still be applied.
    test::TaskProbe<Result> moved(coordinator.consider(candidate(QStringLiteral("e2"), "y", 1s, 1s)));
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() > 0; }));
    // No poll() follows, so the host has not been asked to look at the clipboard; the change has
    // to be found by comparing its state before and after the load.
    device.pasteboard.copyText(QStringLiteral("the user's"));
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return moved.done(); }));
    EXPECT_EQ(moved.value(), Result::superseded);
    // The call makes the claim as well as testing it: it returns true only because nobody claimed
    // e2 before.
    EXPECT_TRUE(device.store->claimAutoApply(QStringLiteral("e2"))) << "a superseded event was not claimed";
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's"));
}

TEST_F(ApplyCoordinatorTest, EachEventIsTriedOnceEver)
{
    EXPECT_EQ(consider(candidate(QStringLiteral("e1"), "once")), Result::applied);
    // Asking for a second candidate "e1" would commit its record again. Making one for e2 and
    // renaming it presents the event that was already applied and leaves its record alone.
    ClipboardApplyCandidate again = candidate(QStringLiteral("e2"));
    again.eventId = QStringLiteral("e1");
    EXPECT_EQ(consider(std::move(again)), Result::alreadyAttempted);

    // The host refuses the write (here: an id it does not take): claimed for good all the same.
    const QString refusedId(513, u'r');
    EXPECT_EQ(consider(candidate(refusedId)), Result::superseded);
    // The claim is made before the write and is not given back when the write is refused, so an
    // event cannot be tried again and again.
    EXPECT_FALSE(device.store->claimAutoApply(refusedId));

    ClipboardApplyCandidate unloadable = candidate(QStringLiteral("e3"));
    unloadable.load = [] { return failingLoad(); };
    // A load that throws is turned into a result; the error does not leave the coordinator's task.
    EXPECT_EQ(consider(std::move(unloadable)), Result::failed);
    ClipboardApplyCandidate deleted = candidate(QStringLiteral("e4"));
    // The first argument lists the records to delete. The cursor is passed unchanged, so the page
    // does nothing but remove e4 after its candidate was made.
    device.store->commitInboxPage({QStringLiteral("e4")}, device.store->cursor(), device.store->cursor());
    EXPECT_EQ(consider(std::move(deleted)), Result::alreadyAttempted) << "a deleted record cannot be claimed";
}

} // namespace
} // namespace tavlimo::clipboard
