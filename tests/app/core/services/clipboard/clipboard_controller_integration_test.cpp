// Two devices running clipboard sync through their controllers, against the local relay: a copy
// on one lands on the other's clipboard, images travel, manual sends stay in the history, quick
// copies are bounded, notices are announced once, and a revoked device retires its scope.
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_identity_service.h"
#include "app/core/utils/sqlite_database.h"

#include "tests/support/clipboard_controller_rig.h"
#include "tests/support/clipboard_fixtures.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using namespace std::chrono_literals;
using Status = ClipboardUiStatus;
using test::ClipboardControllerRig;
using test::FakeClipboardRelay;
using test::waitUntil;
using Failure = FakeClipboardRelay::Failure;

// Gives the sign-out a bool to return, so that a TaskProbe<bool> can watch it while the test moves
// the clock. The session is held by reference and must outlive the task.
QCoro::Task<bool> signOutOf(OrvantaAccountSession& session)
{
    co_await session.signOut();
    co_return true;
}

// The same wrapping for a refresh that has to be observed while it is still running.
QCoro::Task<bool> refreshOf(ClipboardController& controller)
{
    co_await controller.refresh();
    co_return true;
}

// Both devices share one virtual clock, one account service and one relay, and have nothing local
// in common. The laptop and the phone are built in the member initialisers by device(), which
// reads the relay's address and the folder, so these must be declared before them.
class ClipboardControllerTest : public ::testing::Test {
protected:
    static inline const QString kEmail = QStringLiteral("someone@example.com");
    static inline const QString kPassword = QStringLiteral("correct horse battery staple");

    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    FakeClipboardRelay relay {clock, *crypto};
    test::FakeAccountService accounts;
    QTemporaryDir folder;
    std::unique_ptr<ClipboardControllerRig> laptop = device(QStringLiteral("laptop"));
    std::unique_ptr<ClipboardControllerRig> phone = device(QStringLiteral("phone"));

    ClipboardControllerTest()
    {
        // The account service counts in seconds and the clock in milliseconds. The clock is read
        // at each call, so advancing it also moves the time the account service sees.
        accounts.nowSeconds = [this] { return clock.nowMs() / 1000; };
    }
    std::unique_ptr<ClipboardControllerRig> device(const QString& name)
    {
        // The folder named after the device keeps the two devices' local data apart.
        return std::make_unique<ClipboardControllerRig>(clock, accounts, relay.originText(), folder.path() + u'/' + name);
    }
    // The device's user signs in to the one account, which the relay then serves.
    bool signIn(ClipboardControllerRig& rig)
    {
        if (!rig.signIn(kEmail, kPassword))
            return false;
        // The account id is known only after the sign-in, so the relay can be told only now. Both
        // devices use the same address and password and therefore end up on the same account.
        relay.serveAccount(rig.account().state().profile()->accountId());
        return true;
    }
    // The device's user signs in and turns sync on.
    void enable(ClipboardControllerRig& rig)
    {
        // Here the sign-in comes before start(), so the controller finds an account as it starts.
        // The function returns void because the ASSERT macros leave it with a plain return.
        ASSERT_TRUE(signIn(rig));
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.controller().accountId().has_value());
        // Comparing with a filled optional catches both an action that answered false and one that
        // did not come to an answer.
        ASSERT_EQ(rig.run(rig.controller().setEnabled(true)), std::optional<bool>(true))
            << rig.controller().lastError().value_or(QString()).toStdString();
        // Until the event stream is ready, this device would not be told of a copy made on the
        // other one.
        ASSERT_TRUE(waitUntil([&] { return rig.controller().streamReady(); }));
        // The refresh that "ready" started has ended once this one, which joins it, has.
        ASSERT_TRUE(rig.run(rig.controller().refresh()));
    }
    QString resumeKey(ClipboardControllerRig& rig) const
    {
        // The key contains the account id, which is gone after a sign-out, so a test that signs
        // out has to ask for the key beforehand.
        return QStringLiteral("clipboard.resume.app.%1.%2").arg(*rig.controller().accountId(), relay.originText());
    }
    QString remoteDisableKey(ClipboardControllerRig& rig) const
    {
        return QStringLiteral("clipboard.remote-disable.app.%1.%2").arg(*rig.controller().accountId(), relay.originText());
    }
    // The lines keep the controller's order, newest first. A record without text appears as
    // "<image>".
    static QStringList historyTexts(ClipboardControllerRig& rig)
    {
        QStringList texts;
        for (const ClipboardHistoryItem& line : rig.controller().history())
            texts.append(line.text.value_or(QStringLiteral("<image>")));
        return texts;
    }
};

TEST_F(ClipboardControllerTest, EnablingDisablingAndTheResumeFlag)
{
    ClipboardController& controller = laptop->controller();
    ASSERT_TRUE(laptop->start());
    // The statuses are compared through their texts so that a failure prints a readable name.
    EXPECT_EQ(clipboardUiStatusText(controller.status()), clipboardUiStatusText(Status::signedOut));
    EXPECT_EQ(laptop->run(controller.setEnabled(true)), std::optional<bool>(false)) << "no account";
    // The session's sign-in event binds the account.
    ASSERT_TRUE(signIn(*laptop));
    // The binding runs on its own after the sign-in. The test also waits for `busy()` to end, so
    // that enabling does not meet that work half done.
    ASSERT_TRUE(waitUntil([&] { return controller.status() == Status::disabled && !controller.busy(); }));
    EXPECT_EQ(controller.accountId(), laptop->account().state().profile()->accountId());

    QList<Status> seen;
    // `changed` is also emitted when something other than the status changes, so equal neighbours
    // are dropped and the list holds transitions only.
    QObject::connect(&controller, &ClipboardController::changed, [&] {
        if (seen.isEmpty() || seen.back() != controller.status())
            seen.append(controller.status());
    });
    ASSERT_EQ(laptop->run(controller.setEnabled(true)), std::optional<bool>(true));
    // value(0) gives a default status if nothing was recorded, which makes this a failed
    // comparison rather than an access outside the list.
    EXPECT_EQ(seen.value(0), Status::starting);
    EXPECT_EQ(clipboardUiStatusText(controller.status()), clipboardUiStatusText(Status::connected));
    EXPECT_EQ(laptop->run(controller.setEnabled(true)), std::optional<bool>(false)) << "already enabled";
    EXPECT_TRUE(controller.deviceId().has_value());
    EXPECT_EQ(controller.enabledDeviceCount(), 1) << "this device counts";
    EXPECT_EQ(laptop->host().status(), QStringLiteral("ready")) << "capturing";

    const QString resume = resumeKey(*laptop);
    EXPECT_EQ(laptop->preferences.getBool(resume), true);
    ASSERT_EQ(laptop->run(controller.setEnabled(false)), std::optional<bool>(true));
    EXPECT_EQ(clipboardUiStatusText(controller.status()), clipboardUiStatusText(Status::disabled));
    EXPECT_EQ(laptop->preferences.getBool(resume), false);
    // The device id is taken from the enable request the relay received, so the check looks at the
    // relay's own view of the device and does not rely on what the controller still remembers.
    EXPECT_EQ(relay.device(relay.requestsTo(QStringLiteral("POST"), QStringLiteral("devices/enable")).front().deviceId)->status,
              QStringLiteral("disabled"))
        << "disabled at the relay";
    // The key is removed rather than set to false: its mere presence means that a disable is still
    // owed to the relay.
    EXPECT_FALSE(laptop->preferences.contains(remoteDisableKey(*laptop))) << "the remote disable got through";
    EXPECT_EQ(laptop->host().status(), QStringLiteral("paused"));
}

TEST_F(ClipboardControllerTest, ACopyOnOneDeviceLandsOnTheOthersClipboard)
{
    enable(*laptop);
    enable(*phone);
    laptop->copy(QStringLiteral("copied on the laptop"));
    // The clipboard and the history are waited for separately, as neither has to be up to date at
    // the moment the other is.
    ASSERT_TRUE(waitUntil([&] { return phone->clipboardText() == u"copied on the laptop"; }))
        << "phone: " << clipboardUiStatusText(phone->controller().status()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return historyTexts(*phone).contains(QStringLiteral("copied on the laptop")); }));
    EXPECT_TRUE(waitUntil([&] { return historyTexts(*laptop).contains(QStringLiteral("copied on the laptop")); }))
        << "the sender's own history shows it";
    EXPECT_EQ(laptop->clipboardText(), QStringLiteral("copied on the laptop"));

    // Copying the same text again on the laptop sends nothing: it is the newest record already.
    const std::size_t posts = relay.requestsTo(QStringLiteral("POST"), QStringLiteral("events")).size();
    laptop->copy(QStringLiteral("copied on the laptop"));
    laptop->host().poll();
    test::drainEvents();
    // That nothing was sent cannot be waited for. A complete refresh gives the controller a full
    // round with the relay, and only then is the number of posts compared.
    EXPECT_TRUE(laptop->run(laptop->controller().refresh()));
    EXPECT_EQ(relay.requestsTo(QStringLiteral("POST"), QStringLiteral("events")).size(), posts);

    // An image travels the same way.
    const QByteArray image = test::testPng(16, 9);
    laptop->pasteboard.copy({{host::ClipboardPasteboard::kPngType, image}});
    ASSERT_TRUE(waitUntil([&] { return phone->pasteboard.data(host::ClipboardPasteboard::kPngType) == image; }));
    // The image reaches the clipboard first in this wait, and the text record may still head the
    // history, so the newest line has to become the image before its id is used.
    ASSERT_TRUE(waitUntil([&] { return !phone->controller().history().isEmpty()
                                       && phone->controller().history().first().contentType == u"image"; }));
    // The bytes come from the phone's own store and must equal the PNG that was copied, not a
    // newly encoded one.
    EXPECT_EQ(phone->controller().localImage(phone->controller().history().first().id), image);
}

TEST_F(ClipboardControllerTest, AManualSendOnlyReachesTheHistory)
{
    enable(*laptop);
    enable(*phone);
    ASSERT_EQ(laptop->run(laptop->controller().sendText(QStringLiteral("sent by hand"))), std::optional<bool>(true));
    // No wait is needed on the sending side: the record is in its history by the time the action
    // has finished.
    EXPECT_TRUE(historyTexts(*laptop).contains(QStringLiteral("sent by hand")));
    ASSERT_TRUE(waitUntil([&] { return historyTexts(*phone).contains(QStringLiteral("sent by hand")); }));
    // This is checked after the record has arrived, otherwise an empty clipboard would only mean
    // that nothing had come yet.
    EXPECT_TRUE(phone->clipboardText().isEmpty()) << "history only";

    ASSERT_EQ(laptop->run(laptop->controller().setPreference(QStringLiteral("text"), false)), std::optional<bool>(true));
    // With text switched off the send answers false, and the refusal goes further than this one
    // text: it disables sync altogether.
    EXPECT_EQ(laptop->run(laptop->controller().sendText(QStringLiteral("refused"))), std::optional<bool>(false));
    EXPECT_EQ(laptop->controller().lastError(), QStringLiteral("security")) << "a failed guard turns sync off";
    EXPECT_FALSE(laptop->controller().enabled());
}

TEST_F(ClipboardControllerTest, AThirdQuickCopyIsDropped)
{
    enable(*laptop);
    for (const char* text : {"one", "two", "three"}) {
        laptop->copy(QString::fromLatin1(text));
        // The poll after every copy makes the host see three separate changes. Without it only the
        // last text would be left to find.
        laptop->host().poll();
    }
    ASSERT_TRUE(waitUntil([&] { return laptop->controller().lastError() == QStringLiteral("queue_full"); }));
    ASSERT_TRUE(waitUntil([&] { return historyTexts(*laptop).size() == 2; }));
    // The two earlier copies are kept and sent, newest first; the one that finds the queue full is
    // given up and does not push out an older one.
    EXPECT_EQ(historyTexts(*laptop), (QStringList {QStringLiteral("two"), QStringLiteral("one")}));
}

TEST_F(ClipboardControllerTest, ACopyUnderAChangedRevisionIsSuperseded)
{
    enable(*laptop);
    enable(*phone);
    // Without image prefetch the record's image is fetched when it is copied.
    ASSERT_EQ(phone->run(phone->controller().setPreference(QStringLiteral("image"), false)), std::optional<bool>(true));
    const QByteArray image = test::testPng(4, 4);
    ASSERT_EQ(laptop->run(laptop->controller().sendImage(image)), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return !phone->controller().history().isEmpty(); }));
    const QString id = phone->controller().history().first().id;
    ASSERT_EQ(phone->run(phone->controller().setPreference(QStringLiteral("image"), true)), std::optional<bool>(true));

    // The user copies something else while the image is on its way.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("blobs/"), Failure::stall());
    // The user's copy is captured by the next action, which clears the code again: record it.
    QStringList codes;
    QObject::connect(&phone->controller(), &ClipboardController::changed, [&] {
        if (const auto& code = phone->controller().lastError(); code && !codes.contains(*code))
            codes.append(*code);
    });
    // The copy runs under a probe rather than run(), because the test has to act while the image
    // is still being fetched.
    test::TaskProbe<bool> copying(phone->controller().copyRecord(id));
    // Once the request has reached the relay, the copy is known to be under way, so the user's own
    // copy falls between its start and its write.
    ASSERT_TRUE(waitUntil([&] { return !relay.requestsTo(QStringLiteral("GET"), QStringLiteral("blobs/")).empty(); }));
    phone->copy(QStringLiteral("the user's own"));
    // The stalled request ends only when virtual time passes. The steps are small and followed by
    // 5 ms of event loop, so that timers set along the way are in place before the next step; the
    // full 120 s would cost about 0.6 s of real time.
    for (int second = 0; second < 120 && !copying.done(); ++second) {
        clock.advance(1s);
        QTest::qWait(5);
    }
    ASSERT_TRUE(waitUntil([&] { return copying.done(); }));
    // Being overtaken is not a failure of the action: it answers true and reports the outcome
    // through `lastError`.
    EXPECT_EQ(copying.value(), true) << "the action still completes";
    EXPECT_EQ(codes, QStringList {QStringLiteral("copy_superseded")});
    EXPECT_EQ(phone->clipboardText(), QStringLiteral("the user's own"));

    // The same record can be copied again, so a superseded attempt does not use it up.
    ASSERT_EQ(phone->run(phone->controller().copyRecord(id)), std::optional<bool>(true));
    EXPECT_EQ(phone->pasteboard.data(host::ClipboardPasteboard::kPngType), image) << "a copy on a still clipboard lands";
}

TEST_F(ClipboardControllerTest, NoticesAreAnnouncedOnceAcrossARestart)
{
    enable(*laptop);
    QList<ClipboardSecurityNotice> announced;
    // The listener is connected after the laptop was enabled and before the phone is, so what it
    // collects comes from the phone's arrival.
    QObject::connect(&laptop->controller(), &ClipboardController::newNotice,
            [&](const ClipboardSecurityNotice& notice) { announced.append(notice); });
    enable(*phone);
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.front().kind, QStringLiteral("device_enabled"));
    EXPECT_EQ(announced.front().deviceId, *phone->controller().deviceId());
    EXPECT_EQ(announced.front().label, ClipboardController::defaultDeviceLabel()) << "the device list came first";
    ASSERT_EQ(laptop->controller().notices().size(), 1);

    laptop->restart();
    QList<ClipboardSecurityNotice> again;
    // The connection is made anew for the restarted controller, and before start(), so that a
    // notice announced during the start could not be missed.
    QObject::connect(&laptop->controller(), &ClipboardController::newNotice,
            [&](const ClipboardSecurityNotice& notice) { again.append(notice); });
    ASSERT_TRUE(laptop->start());
    EXPECT_TRUE(laptop->controller().enabled()) << "the saved sign-in and the resume flag bring sync back by themselves";
    EXPECT_EQ(laptop->controller().notices().size(), 1) << "listed";
    // The notice has not been acknowledged yet, so it is the announcement itself that was
    // remembered across the restart.
    EXPECT_TRUE(again.isEmpty()) << "not announced again";

    const QString key = laptop->controller().notices().front().key;
    ASSERT_EQ(laptop->run(laptop->controller().acknowledgeNotice(key)), std::optional<bool>(true));
    EXPECT_TRUE(laptop->controller().notices().front().acknowledged);
    // A key that belongs to no notice is answered with false and raises no error.
    EXPECT_EQ(laptop->run(laptop->controller().acknowledgeNotice(QStringLiteral("ui-notice/missing"))), std::optional<bool>(false));
}

TEST_F(ClipboardControllerTest, ARevokedDeviceRetiresItsScope)
{
    enable(*laptop);
    enable(*phone);
    // The id is kept here because the laptop gets a different one when it enables again below.
    const QString laptopId = *laptop->controller().deviceId();
    // The phone loads the device list first, so that it knows the laptop when asked to revoke it.
    ASSERT_TRUE(phone->run(phone->controller().refreshDevices()));
    ASSERT_EQ(phone->run(phone->controller().revokeDevice(laptopId)), std::optional<bool>(true));
    EXPECT_EQ(phone->controller().enabledDeviceCount(), 1) << "revoked devices are not listed";

    // The relay's notices bring the laptop to its next request, which the relay refuses.
    ASSERT_TRUE(waitUntil([&] { return laptop->controller().status() == Status::revoked && !laptop->controller().busy(); }))
        << clipboardUiStatusText(laptop->controller().status()).toStdString();
    EXPECT_EQ(laptop->controller().lastError(), QStringLiteral("revoked"));
    // Each scope has a folder of its own under `clipboard`, so no folder left means that the
    // laptop's only scope was removed with its database.
    EXPECT_TRUE(QDir(laptop->dataFolder + QStringLiteral("/clipboard")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "the scope's folder is gone";
    // The scope is computed from the account id and the relay's address. The account stays bound
    // after a revocation, unlike after a sign-out, so its id can still be read here.
    const QString scope = ClipboardScopeFiles::scopeOf(*crypto, QStringLiteral("app"), *laptop->controller().accountId(), relay.originText());
    EXPECT_FALSE(laptop->keychain.peek(QString::fromLatin1(ClipboardIdentityService::kRecordName) + u'.' + scope))
        << "and its identity";

    // The revocation hits the old identity only. With that identity deleted, enabling creates a
    // new one, and the account may go on using this machine.
    ASSERT_EQ(laptop->run(laptop->controller().setEnabled(true)), std::optional<bool>(true));
    EXPECT_NE(*laptop->controller().deviceId(), laptopId) << "it enables as a new device";
}

qint64 rowsOf(const QString& database, const char* table)
{
    SqliteDatabase connection = SqliteDatabase::open(database);
    // A table name cannot be bound as a parameter, so it is written into the statement; the
    // callers pass fixed names.
    SqliteStatement count = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
    // -1 keeps a query without a row from being mistaken for an empty table.
    return count.step() ? count.integer(0) : -1;
}

TEST_F(ClipboardControllerTest, SigningOutDisablesAtTheRelayAndPurgesTheContent)
{
    enable(*laptop);
    enable(*phone);
    phone->copy(QStringLiteral("copied before the sign-out"));
    // The record has to be stored before the sign-out, otherwise the empty tables at the end would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return historyTexts(*laptop).contains(QStringLiteral("copied before the sign-out")); }));
    // The device id, the keys and the scope are all read now, because signing out clears the
    // account id they depend on.
    const QString deviceId = *laptop->controller().deviceId();
    const QString resume = resumeKey(*laptop);
    const QString pending = remoteDisableKey(*laptop);
    const QString scope =
        ClipboardScopeFiles::scopeOf(*crypto, QStringLiteral("app"), *laptop->controller().accountId(), relay.originText());
    const QString database = laptop->dataFolder + QStringLiteral("/clipboard/") + scope + QStringLiteral("/records.sqlite");

    const qint64 before = clock.nowMs();
    laptop->run(laptop->account().signOut());
    // The limit is measured on the virtual clock: at most 10,000 ms may pass, however the relay
    // behaves.
    EXPECT_LE(clock.nowMs() - before, 10'000) << "the remote disable is bounded";
    EXPECT_EQ(relay.device(deviceId)->status, QStringLiteral("disabled")) << "disabled at the relay before the tokens went";
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::signedOut));
    EXPECT_FALSE(laptop->controller().accountId().has_value());
    EXPECT_TRUE(laptop->controller().history().isEmpty());
    EXPECT_EQ(laptop->preferences.getBool(resume), false);
    EXPECT_FALSE(laptop->preferences.contains(pending));
    // Only the rows are gone; the database can still be opened. A revoked device, by contrast,
    // loses the whole folder.
    for (const char* table : {"inbox", "outbox", "images"})
        EXPECT_EQ(rowsOf(database, table), 0) << table << " purged";
    EXPECT_TRUE(laptop->keychain.peek(QString::fromLatin1(ClipboardIdentityService::kRecordName) + u'.' + scope))
        << "the identity stays for the next sign-in";
}

TEST_F(ClipboardControllerTest, ARemoteDisableThatDoesNotGetThroughIsRetriedAtTheNextSignIn)
{
    enable(*laptop);
    const QString deviceId = *laptop->controller().deviceId();
    const QString pending = remoteDisableKey(*laptop);
    // The relay will leave the disable request unanswered, so only the device's own time limit can
    // end the wait.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/self/disable"), Failure::stall());
    test::TaskProbe<bool> signingOut(signOutOf(laptop->account()));
    // Virtual time moves second by second with a short run of the event loop in between, until the
    // sign-out gives up on the relay or 30 s have passed.
    for (int second = 0; second < 30 && !signingOut.done(); ++second) {
        clock.advance(1s);
        QTest::qWait(5);
    }
    ASSERT_TRUE(waitUntil([&] { return signingOut.done(); })) << "the sign-out does not wait for the relay";
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::signedOut));
    // The relay never carried out the request, so it still lists the device as enabled although
    // the device itself is signed out.
    EXPECT_EQ(relay.device(deviceId)->status, QStringLiteral("enabled"));
    EXPECT_EQ(laptop->preferences.getBool(pending), true) << "still owed";

    ASSERT_TRUE(signIn(*laptop));
    // The owed disable names the device as it was before the sign-out, and the new session's
    // tokens make it possible to send it.
    ASSERT_TRUE(waitUntil([&] { return relay.device(deviceId)->status == u"disabled"; })) << "the sign-in retries it";
    // The flag is cleared only after the relay has accepted the disable, which may be slightly
    // later than the change seen at the relay.
    EXPECT_TRUE(waitUntil([&] { return !laptop->preferences.contains(pending); }));
    EXPECT_FALSE(laptop->controller().enabled()) << "and does not turn sync on";
}

TEST_F(ClipboardControllerTest, RelayFailuresAndAnExpiredCursor)
{
    enable(*laptop);
    // Three refusals in a row are enough to make one refresh give up; the refresh further down
    // then meets a relay that answers normally.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::answer(503, QStringLiteral("unavailable")), 3);
    test::TaskProbe<bool> refreshing(refreshOf(laptop->controller()));
    // Any pause between attempts runs on the virtual clock, so the refresh can only finish if the
    // test keeps that clock moving.
    for (int step = 0; step < 20 && !refreshing.done(); ++step) {
        clock.advance(1s);
        QTest::qWait(5);
    }
    ASSERT_TRUE(waitUntil([&] { return refreshing.done(); }));
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::offline));
    EXPECT_EQ(laptop->controller().lastError(), QStringLiteral("network"));
    EXPECT_TRUE(laptop->controller().enabled()) << "sync stays on";
    // The controller needs no new enabling after an outage: the next refresh that succeeds brings
    // the status back to connected.
    EXPECT_TRUE(laptop->run(laptop->controller().refresh()));
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::connected));

    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::answer(410, QStringLiteral("cursor_expired")));
    EXPECT_TRUE(laptop->run(laptop->controller().refresh()));
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::connected)) << "once is absorbed";
    // With two expired answers the second one meets the refresh that had already recovered from
    // the first. It is not tried a third time but ends in the security error.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::answer(410, QStringLiteral("cursor_expired")), 2);
    // The refresh still completes without an error of its own; the outcome is found in the status
    // and in `lastError`.
    EXPECT_TRUE(laptop->run(laptop->controller().refresh()));
    EXPECT_EQ(clipboardUiStatusText(laptop->controller().status()), clipboardUiStatusText(Status::securityError));
    EXPECT_EQ(laptop->controller().lastError(), QStringLiteral("cursor_expired"));
    // The history is emptied as well, so no records from before the lost cursor stay on show.
    EXPECT_TRUE(laptop->controller().history().isEmpty());
}

} // namespace
} // namespace tavlimo::clipboard
