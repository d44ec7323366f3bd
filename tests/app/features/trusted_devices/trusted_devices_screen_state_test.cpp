// The trusted-devices page's state over the real trust store: its cards and their texts, the
// relative times, and removals that are reported done only when the store kept them.
#include "app/features/trusted_devices/trusted_devices_screen_state.h"

#include "app/core/utils/base64.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/screen_services_fixture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Makes a well-formed key text from 32 equal bytes. The same letter gives the same key again, and
// different letters give different keys.
QString key(char fill) { return base64::encode(QByteArray(32, fill)); }

// Holds what an alertRequested signal carried, without its third argument, which the recording
// lambda in SetUp drops.
struct Alert {
    QString title;
    QString text;
};

// The tests drive the page's state without any QML: they change the store, call the state's
// methods and read back the list model and the recorded signals. Signals are collected in lists,
// so a test can also check that a notice or an alert did not come.
class TrustedDevicesScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The crypto service is made ready before any test trusts a device, since trusting hands
        // over keys. waitFor blocks until the coroutine is done, so SetUp can stay an ordinary
        // function.
        QCoro::waitFor(screens_.crypto.ensureReady());
        state_.setServices(screens_.services());
        // The connections are made before a test calls mount, so no signal of the page is missed.
        QObject::connect(&state_, &TrustedDevicesScreenState::noticeRequested, &state_,
                         [this](const QString& text) { notices_ << text; });
        QObject::connect(&state_, &TrustedDevicesScreenState::alertRequested, &state_,
                         [this](const QString& title, const QString& text, const QString&) {
                             alerts_.push_back({title, text});
                         });
        QObject::connect(&state_, &TrustedDevicesScreenState::removalCancelled, &state_,
                         [this](const QString& id) { cancelled_ << id; });
    }

    // The public key is made from the id's first letter, so the id must not be empty, and two ids
    // with the same first letter share a key. Passing nullopt for signing makes the kind of record
    // whose card asks to be repaired. The call returns only once the store has finished.
    void trust(const QString& id, std::optional<QString> signing = key('s'), QString source = TrustedDevice::kSourceManual,
               std::optional<QString> ip = std::nullopt)
    {
        QCoro::waitFor(store_.trustDevice(id, QStringLiteral("Name of ") + id, QStringLiteral("macbook"), key(id[0].toLatin1()),
                                          std::move(signing), std::move(source), std::nullopt, std::move(ip)));
    }
    // devices() cannot be called on a const state, hence the cast; the helper only reads. Each
    // call asks for the model again, so it sees the rows as they are now.
    QVariant role(int row, TrustedDeviceListModel::Role which) const
    {
        TrustedDeviceListModel* model = const_cast<TrustedDevicesScreenState&>(state_).devices();
        return model->data(model->index(row), which);
    }
    // The ids come in row order, so comparing the list checks the sorting as well as the content.
    QStringList shownIds() const
    {
        QStringList ids;
        for (int row = 0; row < const_cast<TrustedDevicesScreenState&>(state_).devices()->rowCount(); ++row)
            ids << role(row, TrustedDeviceListModel::DeviceIdRole).toString();
        return ids;
    }

    // Declared first on purpose: the references below bind to its parts, and because members are
    // destroyed in reverse order it outlives state_, which works with its services.
    test::ScreenServicesFixture screens_;
    test::VirtualClock& clock_ = screens_.clock;
    MemoryPreferenceStore& preferences_ = screens_.preferences;
    CryptoService& crypto_ = screens_.crypto;
    TrustedDeviceService& store_ = screens_.trustedDevices;
    TrustedDevicesScreenState state_;
    QStringList notices_;
    std::vector<Alert> alerts_;
    QStringList cancelled_;
};

TEST(TrustedDeviceTimes, RelativeBelowAWeekThenTheDate)
{
    const AppLocalizations& texts = AppLocalizations::lookup(u"en");
    // formatDate takes the present time as an argument, so a fixed moment makes each case exact
    // and no clock is involved.
    const QDateTime now(QDate(2025, 3, 12), QTime(9, 30));
    struct Case {
        std::chrono::seconds ago;
        const char* expected;
    };
    // The cases sit on both sides of each step. Ages are cut, not rounded: 59 minutes 59 seconds
    // is still 59m and 6 days 23 hours still 6d. From exactly 7 days on the date is shown: 12
    // March less 7 days is 5 March. The 400 days reach back across 29 February 2024 to 6 February.
    const Case cases[] = {
        {30s, "just now"},
        {59s, "just now"},
        {5min, "5m ago"},
        {59min + 59s, "59m ago"},
        {1h, "1h ago"},
        {3h + 59min, "3h ago"},
        {23h + 59min, "23h ago"},
        {24h, "1d ago"},
        {6 * 24h + 23h, "6d ago"},
        {7 * 24h, "2025-03-05"},
        {400 * 24h, "2024-02-06"},
        // A time ahead of this device's clock is not a negative age.
        {-2h, "just now"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrustedDeviceListModel::formatDate(texts, now.addSecs(-c.ago.count()), now), QString::fromLatin1(c.expected))
            << c.ago.count() << " s";
    // The expected text is taken from the Chinese texts themselves. What is checked is that three
    // hours lead to timeHoursAgo(3) of the language passed in, and not to a fixed English text.
    EXPECT_EQ(TrustedDeviceListModel::formatDate(AppLocalizations::lookup(u"zh"), now.addSecs(-3 * 3600), now),
              AppLocalizations::lookup(u"zh").timeHoursAgo(3));
}

TEST(TrustedDeviceCards, ANeverConnectedDeviceHasNoLastSeenLine)
{
    const QDateTime now(QDate(2025, 3, 12), QTime(9, 30));
    // The record is built by hand because a device trusted through the store already counts as
    // seen at that moment, as the store-backed test below shows. Only this way is there a card
    // without a last-seen time.
    const TrustedDevice stored(QStringLiteral("id"), QStringLiteral("Phone"), QStringLiteral("iphone"), key('p'),
                               std::nullopt, QStringLiteral("abcdefgh"), now.addDays(-2), std::nullopt, std::nullopt,
                               {TrustedDevice::kSourceManual}, std::nullopt);
    TrustedDeviceListModel model;
    model.setDevices({stored}, AppLocalizations::lookup(u"en"), now);
    // Without a time the whole line is empty, rather than a label with nothing behind it.
    EXPECT_EQ(model.data(model.index(0), TrustedDeviceListModel::LastSeenRole).toString(), QString());
    EXPECT_EQ(model.data(model.index(0), TrustedDeviceListModel::PairedRole).toString(), QStringLiteral("Paired 2d ago"));
    // The card shows the first six characters of the stored eight.
    EXPECT_EQ(model.data(model.index(0), TrustedDeviceListModel::FingerprintRole).toString(), QStringLiteral("abcdef"));
    EXPECT_EQ(model.data(model.index(0), TrustedDeviceListModel::IconRole).toString(), QStringLiteral("📱"));
}

TEST_F(TrustedDevicesScreenStateTest, CardsFollowTheStoreNewestFirstWithTheirLines)
{
    // The page is mounted while the store is still empty, so the rows checked below can only come
    // from following the store's changes.
    state_.mount();
    EXPECT_TRUE(state_.empty());

    trust(QStringLiteral("old"), key('s'), TrustedDevice::kSourceManual, QStringLiteral(""));
    clock_.advance(5min);
    trust(QStringLiteral("account"));
    // Trusting the same id again adds to the record instead of making a second card: three cards
    // are expected from four calls. The later call also brings the address shown in the paired
    // line.
    trust(QStringLiteral("account"), key('s'), TrustedDevice::kSourceAccount, QStringLiteral("192.168.1.4"));
    clock_.advance(1min);
    trust(QStringLiteral("legacy"), std::nullopt);

    ASSERT_EQ(shownIds(), (QStringList{QStringLiteral("legacy"), QStringLiteral("account"), QStringLiteral("old")}));
    EXPECT_FALSE(state_.empty());
    // Trusted by code and through the account: the account is named.
    EXPECT_EQ(role(1, TrustedDeviceListModel::DetailRole).toString(), QStringLiteral("macbook · Same account"));
    EXPECT_EQ(role(2, TrustedDeviceListModel::DetailRole).toString(), QStringLiteral("macbook · Connection code"));
    // The clock moved 5 minutes and then 1 after this device was trusted, which makes 6. The
    // account device only saw the last minute.
    EXPECT_EQ(role(2, TrustedDeviceListModel::PairedRole).toString(), QStringLiteral("Paired 6m ago"));
    EXPECT_EQ(role(1, TrustedDeviceListModel::PairedRole).toString(), QStringLiteral("Paired 1m ago · from 192.168.1.4"));
    EXPECT_EQ(role(0, TrustedDeviceListModel::IconRole).toString(), QStringLiteral("💻"));
    EXPECT_EQ(role(0, TrustedDeviceListModel::FingerprintRole).toString().size(), 6);
    // The legacy device was trusted without a signing key, and that is what sets this role; the
    // account device has one.
    EXPECT_TRUE(role(0, TrustedDeviceListModel::NeedsRepairRole).toBool());
    EXPECT_FALSE(role(1, TrustedDeviceListModel::NeedsRepairRole).toBool());
    // No connection was made in this test: being trusted counts as being seen.
    EXPECT_EQ(role(0, TrustedDeviceListModel::LastSeenRole).toString(), QStringLiteral("Last seen just now"));

    state_.explainNeedsRepair();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, QStringLiteral("This device will keep asking for a code"));
}

TEST_F(TrustedDevicesScreenStateTest, RemovingOneAsksFirstAndSaysDoneWhenTheStoreKeptIt)
{
    trust(QStringLiteral("a"));
    trust(QStringLiteral("b"));
    state_.mount();

    // The request only opens the question. Nothing leaves the store until
    // answerConfirmation(true).
    state_.requestRemove(QStringLiteral("a"));
    ASSERT_TRUE(state_.confirming());
    EXPECT_EQ(state_.confirmationTitle(), QStringLiteral("Remove this device?"));
    EXPECT_EQ(state_.confirmationText(), QStringLiteral("\"Name of a\" will need a connection code again next time."));
    EXPECT_EQ(state_.confirmationAction(), QStringLiteral("Delete"));
    state_.answerConfirmation(false);
    EXPECT_FALSE(state_.confirming());
    // A refusal names the device it was about, so that the page can put back the card the user had
    // swiped.
    EXPECT_EQ(cancelled_, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(store_.isTrusted(QStringLiteral("a")));
    EXPECT_EQ(shownIds().size(), 2);

    state_.requestRemove(QStringLiteral("a"));
    state_.answerConfirmation(true);
    // The removal finishes after answerConfirmation has returned, so the events are run before the
    // store and the notices are looked at.
    test::drainEvents();
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(store_.isTrusted(QStringLiteral("a")));
    // Ending the trust also drops the peer's public key from the crypto service, not just the
    // entry in the list.
    EXPECT_FALSE(crypto_.getPeerPublicKeyPem(QStringLiteral("a")));
    EXPECT_EQ(notices_, QStringList{QStringLiteral("Device removed")});
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(TrustedDevicesScreenStateTest, AStoreThatFailsGivesTheErrorAndTheStoresListInsteadOfDone)
{
    trust(QStringLiteral("a"));
    trust(QStringLiteral("b"));
    state_.mount();
    // Set only after both devices are trusted, since trusting them has to write as well.
    preferences_.failWrites = true;

    state_.requestRemove(QStringLiteral("a"));
    state_.answerConfirmation(true);
    test::drainEvents();
    EXPECT_TRUE(notices_.isEmpty());
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, QStringLiteral("Error"));
    // The card that left at once is back: the store still trusts it.
    EXPECT_EQ(shownIds().size(), 2);
    EXPECT_TRUE(store_.isTrusted(QStringLiteral("a")));

    state_.requestRemoveAll();
    // The count is 2 again, so the failed single removal has left the page's own list complete.
    EXPECT_EQ(state_.confirmationText(), QStringLiteral("All 2 devices will need a connection code again next time."));
    state_.answerConfirmation(true);
    test::drainEvents();
    EXPECT_TRUE(notices_.isEmpty());
    // The alerts add up over the test: one from the single removal and one from this attempt.
    EXPECT_EQ(alerts_.size(), 2u);
    EXPECT_EQ(shownIds().size(), 2);
}

TEST_F(TrustedDevicesScreenStateTest, RemovingAllKeepsTheCountItAskedWithAndEmptiesThePage)
{
    trust(QStringLiteral("a"));
    trust(QStringLiteral("b"));
    state_.mount();

    state_.requestRemoveAll();
    // Refusing the question about all devices changes neither the cards nor the store.
    state_.answerConfirmation(false);
    EXPECT_EQ(shownIds().size(), 2);
    EXPECT_TRUE(store_.isTrusted(QStringLiteral("a")));

    state_.requestRemoveAll();
    // A device trusted while the question is open does not change the question.
    trust(QStringLiteral("c"));
    EXPECT_EQ(state_.confirmationTitle(), QStringLiteral("Remove all trusted devices?"));
    // Three devices are trusted by now, but the text still has the number from the moment of
    // asking.
    EXPECT_EQ(state_.confirmationText(), QStringLiteral("All 2 devices will need a connection code again next time."));
    EXPECT_EQ(state_.confirmationAction(), QStringLiteral("Remove All"));
    state_.answerConfirmation(true);
    test::drainEvents();
    EXPECT_TRUE(state_.empty());
    // The confirmed removal covers the whole store, including c, which came after the question and
    // was not in its count.
    EXPECT_TRUE(store_.getTrustedDevices().isEmpty());
    EXPECT_FALSE(crypto_.getPeerPublicKeyPem(QStringLiteral("b")));
    EXPECT_EQ(notices_, QStringList{QStringLiteral("All trusted devices removed")});

    // Nothing to remove: no question.
    state_.requestRemoveAll();
    EXPECT_FALSE(state_.confirming());
}

TEST_F(TrustedDevicesScreenStateTest, APageThatIsGoneNoLongerFollowsTheStore)
{
    trust(QStringLiteral("a"));
    state_.mount();
    state_.unmount();
    trust(QStringLiteral("b"));
    // After unmount the list stays as it last was: it is neither emptied nor extended by b.
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("a")});
}

} // namespace
} // namespace tavlimo
