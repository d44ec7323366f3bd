// The auto-connect policy on the virtual clock, over a session signed in to the local account
// service: the decision table, who dials and who waits, the fallback, the dial limit, back-off,
// the inbound suppression and the rescan periods.
#include "app/core/services/peer/auto_connect_coordinator.h"

#include "app/core/services/account/account_hint.h"
#include "app/core/services/peer/peer_discovery_manager.h"
#include "tests/support/account_device.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using Decision = AutoConnectDecision;
using State = AutoConnectCoordinator::ConnState;

const QString kSelf = QStringLiteral("server_5");
const QString kLarger = QStringLiteral("server_9"); // this device dials it
const QString kSmaller = QStringLiteral("server_1"); // it dials this device

class AutoConnectCoordinatorTest : public ::testing::Test {
protected:
    // Each collaborator is given as a member or as a lambda that reads one, so a test can change
    // dialSucceeds, inboundPending or randomValue halfway and the coordinator sees the new value
    // at its next call.
    AutoConnectCoordinatorTest()
    {
        // The account service tells time from the same virtual clock. This is set before signIn,
        // so sign-in already runs on virtual seconds and no later step mixes in real time.
        service.nowSeconds = [this] { return clock.nowMs() / 1000; };
        device.signIn(QStringLiteral("owner@example.org"));
        // The membership is kept because peer() derives its hints from it. A hint made here
        // matches the one the coordinator expects, as both belong to the account signed in above.
        membership = QCoro::waitFor(device.session().membership());
        coordinator = std::make_unique<AutoConnectCoordinator>(AutoConnectCoordinator::Collaborators{
            device.session(), kSelf, [this](PeerEndpoint e) { return dial(std::move(e)); },
            [this](const QString&) { return inboundPending; }, clock, [this] { return randomValue; }});
        // Binding connects the coordinator to the manager's events, which found() relies on, and
        // starts the fast rescan. It comes last, when the session is already signed in.
        coordinator->bind(manager);
    }

    // Stands in for the real dialler: it notes the id and finishes without suspending. As
    // dialSucceeds starts false, a dial in these tests fails and leaves its peer backing off
    // unless the test says otherwise.
    QCoro::Task<bool> dial(PeerEndpoint endpoint)
    {
        dials << endpoint.did();
        co_return dialSucceeds;
    }

    // Builds an announcement that would be accepted by default: version 2 and this account's hint
    // for the current virtual hour. Passing nullopt for v gives a record without a version, and
    // hint = false leaves out the hint alone, so a case can spoil one property at a time.
    PeerEndpoint peer(const QString& did, std::optional<int> v = 2, bool hint = true) const
    {
        const qint64 now = clock.nowMs();
        return PeerEndpoint(did, PeerEndpoint::kLanTransport, {{"host", "127.0.0.1"}, {"port", "5151"}},
                            hint ? std::optional<QString>(membership->hintAt(now)) : std::nullopt,
                            AccountHint::hourOf(now), QStringLiteral("dpk"), v);
    }
    // Emits what the manager would emit for a discovered peer, then drains the event loop so that
    // work queued by the handler has run before the test looks at dials.
    void found(const PeerEndpoint& endpoint)
    {
        emit manager.events(PeerEvent{PeerEventType::found, endpoint});
        test::drainEvents();
    }
    // Asks for the decision only. Tests that want an attempt recorded call beginConnect and
    // onConnectResult themselves, or go through found().
    Decision evaluate(const PeerEndpoint& endpoint) { return coordinator->evaluate(endpoint, clock.nowMs()); }
    void advance(Clock::Duration by) { clock.advance(by); }

    // The order of these members matters: device is built from service and clock, and the
    // coordinator is given the session and the clock, so it is declared after them and destroyed
    // before them. It is a pointer because it can only be built once the constructor has signed
    // in.
    test::VirtualClock clock;
    test::FakeAccountService service;
    test::AccountDevice device{service, clock, kSelf};
    std::optional<AccountMembership> membership;
    PeerDiscoveryManager manager;
    std::unique_ptr<AutoConnectCoordinator> coordinator;
    QStringList dials;
    bool dialSucceeds = false;
    bool inboundPending = false;
    // Close to the top of the random range, so a back-off delay is nearly its full step: at level
    // 0, 2,000 × 0.999 = 1,998 ms, which the floor lifts to 5,000.
    double randomValue = 0.999;
};

TEST_F(AutoConnectCoordinatorTest, DecisionTable)
{
    // The version is 2 and the hour is current, so nothing but the hint's value can turn this
    // endpoint down.
    const PeerEndpoint otherAccount(kLarger, PeerEndpoint::kLanTransport, {}, QStringLiteral("00ff00ff00ff00ff"),
                                    AccountHint::hourOf(clock.nowMs()), std::nullopt, 2);
    // Anyone who knows the account id can key a hint with it; that is not this account's hint.
    const PeerEndpoint fromAccountId(kLarger, PeerEndpoint::kLanTransport, {},
                                     AccountHint::current(device.accountId().toUtf8(), clock.nowMs()),
                                     AccountHint::hourOf(clock.nowMs()), std::nullopt, 2);
    // The second row lacks both version and hint and still expects the version's answer, which
    // fixes the order of the two checks: version first, then hint.
    const struct {
        const char* name;
        PeerEndpoint endpoint;
        Decision expected;
    } cases[] = {
        {"self", peer(kSelf), Decision::ignoreSelf},
        {"no version, no hint", peer(kLarger, std::nullopt, false), Decision::ignoreProtocolTooOld},
        {"version 1", peer(kLarger, 1), Decision::ignoreProtocolTooOld},
        {"version 2 without hint", peer(kLarger, 2, false), Decision::ignoreNoHint},
        {"another account's hint", otherAccount, Decision::ignoreHintMismatch},
        {"a hint keyed with the account id", fromAccountId, Decision::ignoreHintMismatch},
        {"smaller id waits", peer(kSmaller), Decision::scheduleFallback},
        {"larger id is dialled", peer(kLarger), Decision::initiateNow},
    };
    // The decisions are compared as text so that a failure prints their names.
    for (const auto& c : cases)
        EXPECT_EQ(toString(evaluate(c.endpoint)), toString(c.expected)) << c.name;

    // The endpoint is the one that gave initiateNow in the table, so each of the next two answers
    // comes from the changed setting or session alone.
    coordinator->setEnabled(false);
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreDisabled);
    coordinator->setEnabled(true);
    QCoro::waitFor(device.session().signOut());
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreNotSignedIn);
}

TEST_F(AutoConnectCoordinatorTest, TheSmallerIdDialsAtOnceTheLargerWaitsThreeSeconds)
{
    // "server_5" sorts before "server_9", so this device is the one that dials. Both sides compare
    // the same two ids, which keeps them from dialling each other at once.
    found(peer(kLarger));
    EXPECT_EQ(dials, QStringList{kLarger});
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreBackoff) << "the dial failed";

    found(peer(kSmaller));
    EXPECT_EQ(dials.count(kSmaller), 0);
    // 2,999 ms and then 1 ms more pin the wait to exactly three seconds: one millisecond early
    // there must be no dial.
    advance(2999ms);
    EXPECT_EQ(dials.count(kSmaller), 0);
    advance(1ms);
    EXPECT_EQ(dials.count(kSmaller), 1) << "nobody dialled in, so this device does";
}

TEST_F(AutoConnectCoordinatorTest, AnInboundLinkWithinTheFallbackCancelsTheDial)
{
    found(peer(kSmaller));
    advance(1s);
    coordinator->markConnectedInbound(kSmaller);
    // The fallback was due at 3 s and the inbound link came at 1 s. Moving on to 6 s passes the
    // due time, so an uncancelled timer would show up in dials.
    advance(5s);
    EXPECT_TRUE(dials.isEmpty());
    EXPECT_EQ(coordinator->stateOf(kSmaller), State::connected);

    // A lost event for a connected peer changes nothing; an outbound failure keeps the inbound link.
    emit manager.events(PeerEvent{PeerEventType::lost, PeerEndpoint(kSmaller, PeerEndpoint::kLanTransport, {})});
    // Both devices may have tried at once. The failure of our own attempt must not overwrite a
    // link that the other side has already opened.
    coordinator->onConnectResult(kSmaller, false, clock.nowMs());
    EXPECT_EQ(coordinator->stateOf(kSmaller), State::connected);
}

TEST_F(AutoConnectCoordinatorTest, ALostPeerLosesItsFallbackButRescansKeepEvaluatingIt)
{
    found(peer(kSmaller));
    emit manager.events(PeerEvent{PeerEventType::lost, PeerEndpoint(kSmaller, PeerEndpoint::kLanTransport, {})});
    // The fallback would have been due now; the lost event has dropped it, though the peer's
    // record stays known for the rescan.
    advance(3s);
    EXPECT_TRUE(dials.isEmpty());
    advance(5s); // the fast rescan schedules a new fallback
    // The clock stood at 8 s after the previous step, so a fallback scheduled by that rescan is
    // due by 11 s at the latest. Exactly one dial is expected.
    advance(3s);
    EXPECT_EQ(dials, QStringList{kSmaller});
}

TEST_F(AutoConnectCoordinatorTest, ThirtyDialsAMinute)
{
    // Each attempt goes to a different id and kLarger is never tried, so no back-off of its own
    // can explain the refusal below: the limit counts dials to all peers together. All the entries
    // carry the same time and therefore expire together.
    for (int i = 0; i < AutoConnectCoordinator::kDialLimit; ++i)
        coordinator->beginConnect(QStringLiteral("server_x%1").arg(i), clock.nowMs());
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreRateLimited);
    advance(60s);
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreRateLimited) << "an entry exactly 60,000 ms old still counts";
    advance(1ms);
    EXPECT_EQ(evaluate(peer(kLarger)), Decision::initiateNow);
}

TEST_F(AutoConnectCoordinatorTest, BackoffLevelsAndDelays)
{
    // The delay is random × 2,000 × 2^level with a floor of 5,000 ms. At level 2 that is 0.999 ×
    // 8,000 = 7,992, and at level 4 a random value of 0 gives 0, lifted to 5,000.
    const struct {
        qint64 levelBefore;
        double random;
        qint64 delayMs;
    } steps[] = {
        {0, 0.999, 5000},   // 2,000 × 0.999: the 5 s floor
        {1, 0.999, 5000},   // 4,000 × 0.999
        {2, 0.999, 7992},   // 8,000 × 0.999
        {3, 0.5, 8000},     // 16,000 × 0.5
        {4, 0.0, 5000},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(coordinator->levelOf(kLarger), step.levelBefore);
        // Set before the failure is reported, because the delay has to be drawn from this step's
        // value.
        randomValue = step.random;
        coordinator->beginConnect(kLarger, clock.nowMs());
        coordinator->onConnectResult(kLarger, false, clock.nowMs());
        EXPECT_EQ(coordinator->levelOf(kLarger), step.levelBefore + 1);
        // Tests both sides of the limit: still backing off at one millisecond before the delay,
        // free again exactly at it. The level survives the expiry, which is why the next step
        // starts one higher.
        advance(std::chrono::milliseconds(step.delayMs - 1));
        EXPECT_EQ(evaluate(peer(kLarger)), Decision::ignoreBackoff) << "level " << step.levelBefore;
        advance(1ms);
        EXPECT_EQ(evaluate(peer(kLarger)), Decision::initiateNow) << "level " << step.levelBefore;
    }
    // A disconnect leaves the back-off; a change of network releases it at once.
    coordinator->beginConnect(kLarger, clock.nowMs());
    coordinator->onConnectResult(kLarger, false, clock.nowMs());
    coordinator->onDisconnected(kLarger);
    EXPECT_EQ(coordinator->stateOf(kLarger), State::backoff);
    found(peer(kLarger)); // known, but still backing off
    const auto before = dials.size();
    // The environment change re-evaluates known peers, which is why found() had to come first: the
    // endpoints passed to evaluate() were never announced.
    coordinator->onEnvironmentChanged();
    test::drainEvents();
    EXPECT_EQ(dials.size(), before + 1);
    // Five table steps lead to level 5, the failure after them to 6, and the dial released here
    // fails as well, which makes 7.
    EXPECT_EQ(coordinator->levelOf(kLarger), 7) << "the level still counts for the next failure";
}

TEST_F(AutoConnectCoordinatorTest, APendingInboundAttestationHoldsBackFourDialsInARow)
{
    inboundPending = true;
    QList<int> dialled;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        const auto before = dials.size();
        found(peer(kLarger));
        if (dials.size() > before) {
            dialled << attempt;
            // Puts the peer back to a state that can be dialled. The dial just failed and the
            // clock does not move in this loop, so the back-off would hide the suppression count;
            // a reported success clears it, and the disconnect after that ends the connected
            // state.
            coordinator->onDisconnected(kLarger);
            coordinator->onConnectResult(kLarger, true, clock.nowMs());
            coordinator->onDisconnected(kLarger);
        }
    }
    // Attempts 1 to 4 are held back and the fifth goes through, which starts the count again: 6 to
    // 9 are held and 10 dials.
    EXPECT_EQ(dialled, (QList<int>{5, 10}));
}

TEST_F(AutoConnectCoordinatorTest, RescanPeriodFollowsWhatIsInProgress)
{
    EXPECT_EQ(coordinator->rescanPeriod(), AutoConnectCoordinator::kFastRescan) << "bind starts fast";
    // The period is worked out anew at each rescan, so the tests call rescan() before they read
    // it.
    coordinator->rescan();
    EXPECT_EQ(coordinator->rescanPeriod(), AutoConnectCoordinator::kSlowRescan) << "nothing known";

    found(peer(kLarger, 1)); // too old: ignored
    coordinator->rescan();
    EXPECT_EQ(coordinator->rescanPeriod(), AutoConnectCoordinator::kSlowRescan);

    found(peer(kLarger)); // dialled and failed: backing off
    coordinator->rescan();
    EXPECT_EQ(coordinator->rescanPeriod(), AutoConnectCoordinator::kFastRescan);
}

TEST_F(AutoConnectCoordinatorTest, AnnouncementsFromAnyoneAreKeptWithinABound)
{
    // Marked connected before the flood, so that the peer is already protected when room has to be
    // made.
    coordinator->markConnectedInbound(kSmaller);
    found(peer(kSmaller));
    // Version 1 keeps these peers ignored, so none is dialled, yet each still takes a place among
    // the known peers. That is why the number has to be bounded.
    for (int i = 0; i < 300; ++i)
        emit manager.events(PeerEvent{PeerEventType::found, peer(QStringLiteral("server_z%1").arg(i), 1)});
    EXPECT_EQ(coordinator->knownCount(), AutoConnectCoordinator::kMaxKnownPeers);
    EXPECT_TRUE(coordinator->isKnown(kSmaller)) << "a connected device is never the one that goes";
    EXPECT_TRUE(coordinator->isKnown(QStringLiteral("server_z299"))) << "the newest is kept";
    EXPECT_FALSE(coordinator->isKnown(QStringLiteral("server_z0")));
}

} // namespace
} // namespace tavlimo
