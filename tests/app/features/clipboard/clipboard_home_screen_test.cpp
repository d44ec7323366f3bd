// The clipboard tab in the real root view over a real controller and a second device, both
// against the local relay: the signed-out card, switching sync on, the status row, the five
// newest records and the whole history, copying a record from the tile, what a record's action
// sheet offers, deleting one, and the history screen without an account or with sync off.
#include "app/features/common/overlay_layer.h"
#include "tests/support/clipboard_screen_fixture.h"

#include <QQmlProperty>

namespace tavlimo {
namespace {

// Looks at the tab from two sides: visible items and QML state objects found by name, and the
// laptop controller's history. Record ids link the two, because a tile's object name is
// "recordTile_" followed by the id.
class ClipboardHomeScreenTest : public test::ClipboardScreenFixture {
protected:
    // Looked up anew on each call, and the screen is used without a null check, so the clipboard
    // tab has to be open before this or a helper built on it is called.
    QObject* homeState() { return item(QStringLiteral("clipboardHomeScreen"))->findChild<QObject*>(QStringLiteral("clipboardHomeState")); }
    QString read(const char* name) { return QQmlProperty::read(homeState(), QString::fromLatin1(name)).toString(); }
    // Counts the records in the controller's history whose tile is visible now, so a record
    // without a shown tile adds nothing.
    int tiles() const
    {
        int shown = 0;
        for (const QString& id : recordIds())
            shown += visibleItem(QStringLiteral("recordTile_") + id) ? 1 : 0;
        return shown;
    }
    // Returns the first history line with exactly this text, or an empty id when there is none.
    // Texts therefore have to be unique within a test, and an empty result also serves as proof
    // that a record is gone.
    QString idOf(const QString& text) const
    {
        for (const auto& line : laptop->controller().history())
            if (line.text == text)
                return line.id;
        return {};
    }
    // What the record's action sheet answers, in its order.
    QStringList sheetAnswers(const QString& eventId)
    {
        // The list stays empty if the method cannot be invoked, so a renamed or changed
        // recordActions shows up as a failed comparison in the test.
        QVariantList actions;
        QMetaObject::invokeMethod(homeState(), "recordActions", Q_RETURN_ARG(QVariantList, actions), Q_ARG(QString, eventId));
        QStringList answers;
        for (const QVariant& action : actions)
            answers << action.toMap().value(QStringLiteral("answer")).toString();
        return answers;
    }
    // The history screen, pushed from the home screen as "View all" does.
    void openHistory()
    {
        // The call is matched by name and argument types at run time, hence both arguments are
        // wrapped as QVariant. A mismatch does not stop here; it shows when the wait below runs
        // out.
        QMetaObject::invokeMethod(item(QStringLiteral("clipboardHomeScreen")), "push",
                                  Q_ARG(QVariant, QStringLiteral("ClipboardHistoryScreen.qml")), Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("clipboardHistoryScreen")) != nullptr; }));
        flush();
    }
    // Gives an empty string when no message is visible, so comparing with a real text also proves
    // that the message is on screen.
    QString historyMessage() const
    {
        QQuickItem* message = visibleItem(QStringLiteral("historyMessage"));
        return message ? QQmlProperty::read(message, QStringLiteral("text")).toString() : QString();
    }
    // Needs the history screen to be open, as the button is used without a null check.
    bool refreshUsable() const { return visibleItem(QStringLiteral("historyRefresh"))->isEnabled(); }
    // Keeps the controller's order, which is newest first: a test below takes the first id as that
    // of the last record sent.
    QStringList recordIds() const
    {
        QStringList ids;
        for (const auto& line : laptop->controller().history())
            ids << line.id;
        return ids;
    }
};

TEST_F(ClipboardHomeScreenTest, SignedOutShowsTheInvitationAndOnlyTheAdvancedSection)
{
    // The laptop is started but not bound to an account, which is what makes the tab show its
    // signed-out form.
    ASSERT_TRUE(laptop->start());
    ASSERT_TRUE(openClipboardTab());
    EXPECT_NE(visibleItem(QStringLiteral("clipboardSignedOutCard")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardSwitch")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardRecentSection")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardOptions")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("clipboardServer")), nullptr);
    shot(QStringLiteral("clipboard-signed-out-en"));

    // The sign-in action opens the sign-in page on the tab's navigator.
    click(visibleItem(QStringLiteral("clipboardSignIn")));
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("accountLoginScreen")) != nullptr; }));
}

TEST_F(ClipboardHomeScreenTest, TheSwitchEnablesSyncAndTheStatusRowSaysItIsTheOnlyDevice)
{
    // Binding gives the laptop an account but leaves sync off, so the switch is there and
    // unchecked.
    ASSERT_TRUE(bind(*laptop));
    ASSERT_TRUE(openClipboardTab());
    QQuickItem* toggle = visibleItem(QStringLiteral("clipboardSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(QQmlProperty::read(toggle, QStringLiteral("checked")).toBool());
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardStatusRow")), nullptr) << "no note while off";
    EXPECT_EQ(visibleItem(QStringLiteral("option_pause")), nullptr);
    shot(QStringLiteral("clipboard-off-en"));

    click(toggle);
    // The click only starts the work. Waiting for enabled alone could look at the screen while the
    // controller is still busy.
    ASSERT_TRUE(test::waitUntil([&] { return controller().enabled() && !controller().busy(); }));
    flush();
    EXPECT_TRUE(QQmlProperty::read(visibleItem(QStringLiteral("clipboardSwitch")), QStringLiteral("checked")).toBool());
    ASSERT_NE(visibleItem(QStringLiteral("clipboardStatusNote")), nullptr);
    // The phone was never enabled in this test, so the laptop is the account's sole clipboard
    // device and the note has to say so.
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardStatusNote")), QStringLiteral("text")).toString(),
              AppLocalizations::lookup(u"en").clipboardOnlyDevice());
    EXPECT_NE(visibleItem(QStringLiteral("option_pause")), nullptr);
    shot(QStringLiteral("clipboard-on-en"));
}

TEST_F(ClipboardHomeScreenTest, SevenRecordsFromTheOtherDeviceShowFiveTilesAndViewAll)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(enable(*phone));
    // Each send is finished before the next begins, which fixes the order: "record 7" is the
    // newest and has to lead the list.
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(phone->run(phone->controller().sendText(QStringLiteral("record %1").arg(i))), std::optional<bool>(true));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    ASSERT_TRUE(test::waitUntil([&] { return controller().history().size() == 7; }));
    ASSERT_TRUE(openClipboardTab());

    // Seven records are in the history and five get a tile. The "View all" title counts the whole
    // history, so it says 7 and not the 2 left out.
    EXPECT_EQ(tiles(), 5);
    QQuickItem* viewAll = visibleItem(QStringLiteral("clipboardViewAll"));
    ASSERT_NE(viewAll, nullptr);
    EXPECT_EQ(QQmlProperty::read(viewAll, QStringLiteral("title")).toString(), QStringLiteral("View all (7)"));
    QQuickItem* newest = visibleItem(QStringLiteral("recordTile_") + recordIds().first());
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(QQmlProperty::read(newest, QStringLiteral("recordText")).toString(), QStringLiteral("record 7"));
    // Only the ending, which tells the record's age, is compared; what stands before the separator
    // is left open.
    const QString source = QQmlProperty::read(newest, QStringLiteral("sourceLine")).toString();
    EXPECT_TRUE(source.endsWith(QStringLiteral(" · just now"))) << source.toStdString();
    shot(QStringLiteral("clipboard-records-en"));

    // A tap copies the record to this device's clipboard and says so.
    click(newest);
    ASSERT_TRUE(test::waitUntil([&] { return laptop->clipboardText() == u"record 7"; }));
    flush();
    auto* overlay = qobject_cast<OverlayLayer*>(item(QStringLiteral("overlayLayer")));
    EXPECT_EQ(overlay->toastCount(), 1);

    click(viewAll);
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("clipboardHistoryScreen")) != nullptr; }));
    flush();
    // A record adds at most 1 however many items bear its name, so duplicates cannot make up for a
    // missing record and 7 means that all were found.
    int listed = 0;
    for (const QString& id : recordIds())
        listed += items(QStringLiteral("recordTile_") + id).isEmpty() ? 0 : 1;
    EXPECT_EQ(listed, 7);
    shot(QStringLiteral("clipboard-history-en"));
}

TEST_F(ClipboardHomeScreenTest, OnlyOwnRecordsOfferSharedDeletionAndReceivingOffTakesCopyingAway)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(enable(*phone));
    ASSERT_EQ(laptop->run(controller().sendText(QStringLiteral("sent here"))), std::optional<bool>(true));
    ASSERT_EQ(phone->run(phone->controller().sendText(QStringLiteral("sent by the phone"))), std::optional<bool>(true));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    ASSERT_TRUE(test::waitUntil([&] { return controller().history().size() == 2; }));
    ASSERT_TRUE(openClipboardTab());
    const QString own = idOf(QStringLiteral("sent here"));
    const QString theirs = idOf(QStringLiteral("sent by the phone"));
    // The record sent from here has the extra answer "shared"; the phone's record can only be
    // deleted locally. The order of the answers is compared as well.
    EXPECT_EQ(sheetAnswers(own), QStringList({QStringLiteral("copy"), QStringLiteral("local"), QStringLiteral("shared")}));
    EXPECT_EQ(sheetAnswers(theirs), QStringList({QStringLiteral("copy"), QStringLiteral("local")}));

    // Receiving off: no copy button, a tap copies nothing, the sheet offers only deleting.
    ASSERT_EQ(laptop->run(controller().setPreference(QStringLiteral("receive"), false)), std::optional<bool>(true));
    flush();
    EXPECT_EQ(visibleItem(QStringLiteral("recordCopy")), nullptr);
    // A known text is put on the clipboard first. Without it, a tap that copies nothing could not
    // be told from one that does, since the check looks only at what the clipboard holds
    // afterwards.
    laptop->copy(QStringLiteral("already on the clipboard"));
    click(visibleItem(QStringLiteral("recordTile_") + theirs));
    flush();
    EXPECT_EQ(laptop->clipboardText(), QStringLiteral("already on the clipboard"));
    EXPECT_EQ(sheetAnswers(theirs), QStringList({QStringLiteral("local")}));

    // Deleting here takes the record out of this device's list.
    QMetaObject::invokeMethod(homeState(), "deleteRecord", Q_ARG(QString, theirs), Q_ARG(bool, false));
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("recordTile_") + theirs) == nullptr; }));
    // The tile's disappearance proves only what is drawn. The empty id shows that the controller's
    // history has lost the record too, while the laptop's own record keeps its tile.
    EXPECT_EQ(idOf(QStringLiteral("sent by the phone")), QString());
    EXPECT_NE(visibleItem(QStringLiteral("recordTile_") + own), nullptr);
}

TEST_F(ClipboardHomeScreenTest, TheHistoryScreenAsksForASignInAndCannotRefreshWhileSyncIsOff)
{
    // The history screen is opened once, while signed out, and stays open for the rest of the
    // test. Binding and enabling happen underneath it, so its message and refresh button have to
    // follow the controller without being reopened.
    ASSERT_TRUE(laptop->start());
    ASSERT_TRUE(openClipboardTab());
    openHistory();
    EXPECT_EQ(historyMessage(), AppLocalizations::lookup(u"en").clipboardSignInPrompt());
    EXPECT_FALSE(refreshUsable());

    ASSERT_TRUE(bind(*laptop));
    flush();
    EXPECT_EQ(historyMessage(), AppLocalizations::lookup(u"en").clipboardEmpty()) << "the history stays readable";
    EXPECT_FALSE(refreshUsable()) << "sync is off";
    shot(QStringLiteral("clipboard-history-off-en"));

    // Sync is on when this returns, but the button may follow a little later, so its state is
    // waited for.
    ASSERT_EQ(laptop->run(controller().setEnabled(true)), std::optional<bool>(true));
    EXPECT_TRUE(waitFor([&] { return refreshUsable(); }));
}

TEST_F(ClipboardHomeScreenTest, GermanScreenshot)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_EQ(laptop->run(controller().sendText(QStringLiteral("Hallo"))), std::optional<bool>(true));
    ASSERT_TRUE(openClipboardTab());
    // The order counts: effectiveLocale() is read after the change, so the root view is given
    // German, and the flush then lets the screen take it up before the title is read.
    state_.changeLocale(QStringLiteral("de"));
    view()->setProperty(AppLocalizations::localeProperty, state_.effectiveLocale());
    flush();
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardHomeScreen")), QStringLiteral("title")).toString(),
              AppLocalizations::lookup(u"de").clipboardTitle());
    shot(QStringLiteral("clipboard-on-de"));
    openHistory();
    shot(QStringLiteral("clipboard-history-de"));
}

} // namespace
} // namespace tavlimo
