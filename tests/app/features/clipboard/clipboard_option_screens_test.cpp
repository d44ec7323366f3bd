// The sync service address and the manual send, opened from the clipboard tab in the real root
// view over the real controllers of two devices of one account against the local relay.
#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/features/clipboard/clipboard_manual_send_state.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/clipboard_screen_fixture.h"
#include "tests/support/png_fixtures.h"

#include <QFile>
#include <QQmlProperty>
#include <QTest>

namespace tavlimo {
namespace {

using clipboard::ClipboardController;

// Drives the address screen and the manual send screen with real clicks, then compares what they
// show with what the controller holds. A test binds or enables the laptop, opens one screen
// through openOrigin or openManualSend, acts on items found by object name, and waits for the
// result before checking it. Where delivery matters the phone is enabled too, refreshed by hand
// and its history read. The file dialog takes its answers from a queue, so a path has to be pushed
// before the click that asks for it.
const AppLocalizations& en() { return AppLocalizations::lookup(u"en"); }

class ClipboardOptionScreensTest : public test::ClipboardScreenFixture {
protected:
    // The ASSERT macros return only from this helper, so after a failure here the calling test
    // still runs its next line.
    void openOrigin()
    {
        ASSERT_TRUE(openClipboardTab());
        QQuickItem* row = visibleItem(QStringLiteral("clipboardServer"));
        ASSERT_NE(row, nullptr);
        reveal(row);
        click(row);
        // Waiting for the page to stop being busy keeps the caller's next click from landing
        // during the page change.
        ASSERT_TRUE(waitFor([&] { return onScreen(QStringLiteral("clipboardOriginScreen")); }));
    }
    void openManualSend()
    {
        ASSERT_TRUE(openClipboardTab());
        QQuickItem* row = visibleItem(QStringLiteral("clipboardManualSendRow"));
        ASSERT_NE(row, nullptr);
        reveal(row);
        click(row);
        ASSERT_TRUE(waitFor([&] { return onScreen(QStringLiteral("clipboardManualSendScreen")); }));
    }
    // A page counts as on screen once it is visible and its parent no longer reports busy, so a
    // page still sliding in or out does not pass.
    bool onScreen(const QString& page) const
    {
        QQuickItem* item = visibleItem(page);
        return item && !property(item->parentItem(), QStringLiteral("busy")).toBool();
    }
    // Replaces the address field's text as the keyboard does.
    void typeOrigin(const QString& text)
    {
        QQuickItem* field = visibleItem(QStringLiteral("originField"));
        ASSERT_NE(field, nullptr);
        // The old text is cleared through the property, so the keys that follow build the new
        // address from an empty field.
        field->setProperty("text", QString());
        field->forceActiveFocus();
        // toLatin1 turns a character outside Latin-1 into 0, so the text passed in must stay
        // within Latin-1.
        for (const QChar character : text)
            QTest::keyClick(view(), character.toLatin1());
        settle();
    }
    bool shown(const char* objectName) const { return visibleItem(QString::fromLatin1(objectName)) != nullptr; }
    // An item that is missing and one that is disabled both give false. isEnabled also takes the
    // parents into account, so disabling a surrounding card makes its fields unusable as well.
    bool usable(const char* objectName) const
    {
        QQuickItem* item = visibleItem(QString::fromLatin1(objectName));
        return item && item->isEnabled();
    }
    // The state is no visual item, so it is looked up as a named child object of the screen. The
    // screen must exist when this is called, because the result of item is used without a check.
    QObject* sendState() const
    {
        return item(QStringLiteral("clipboardManualSendScreen"))
            ->findChild<QObject*>(QStringLiteral("clipboardManualSendState"));
    }
    // No visible alert gives an empty string, so comparing with QString() is how a test states
    // that no alert is open.
    QString alertText() const
    {
        QQuickItem* text = visibleItem(QStringLiteral("alertText"));
        return text ? property(text, QStringLiteral("text")).toString() : QString();
    }
    // A file of `size` bytes in the test's folder, the dialog's next answer.
    QString pngFile(const QString& name, qint64 size)
    {
        const QString path = folder.path() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes = test::testPng(4, 4);
        // The small PNG is padded with zero bytes to exactly the wanted size: the start stays a
        // real PNG while the length can be set to the byte, as with the limit and the limit plus
        // one. A size below that of the small PNG would cut it instead.
        bytes.resize(size, '\0');
        file.write(bytes);
        // Leaving the function destroys the QFile, which flushes and closes it, so the full length
        // is on disk before the dialog hands out the path.
        return path;
    }
    // An entry without text, such as an image, adds an empty string, so the list keeps the length
    // and order of the history.
    QStringList historyTexts(test::ClipboardControllerRig& rig) const
    {
        QStringList texts;
        for (const auto& line : rig.controller().history())
            texts << line.text.value_or(QString());
        return texts;
    }
};

TEST_F(ClipboardOptionScreensTest, AnAddressOutsideTheRuleIsRefusedBeforeTheController)
{
    ASSERT_TRUE(bind(*laptop));
    openOrigin();
    const QString current = controller().origin();
    EXPECT_EQ(property(visibleItem(QStringLiteral("originField")), QStringLiteral("text")).toString(), current);
    EXPECT_FALSE(shown("originInvalid"));

    // Each address breaks the rule in one way: a trailing slash, a path, a query, a user name,
    // plain http, no scheme, and nothing at all.
    for (const char* address :
        { "https://relay.example.com/", "https://relay.example.com/v2", "https://relay.example.com?x=1",
            "https://user@relay.example.com", "http://relay.example.com", "relay.example.com", "" }) {
        typeOrigin(QString::fromLatin1(address));
        click(visibleItem(QStringLiteral("originSave")));
        EXPECT_TRUE(shown("originInvalid")) << address;
        // A refused address must not even reach the question, since answering that is what hands
        // the address to the controller.
        EXPECT_EQ(visibleItem(QStringLiteral("originChangeConfirmation")), nullptr) << address;
        EXPECT_EQ(controller().origin(), current) << address;
    }
    // Editing leaves the mark until a save passes the rule.
    typeOrigin(QStringLiteral("https://relay.example.co"));
    EXPECT_TRUE(shown("originInvalid"));
    shot(QStringLiteral("clipboard-origin-invalid-en"));
    // The language changes while the mark is showing, so its text has to follow the locale and
    // cannot be a string fixed when the save was refused.
    state_.changeLocale(QStringLiteral("de"));
    flush();
    EXPECT_EQ(property(visibleItem(QStringLiteral("originInvalid")), QStringLiteral("text")).toString(),
        AppLocalizations::lookup(u"de").clipboardServerInvalid());
    shot(QStringLiteral("clipboard-origin-invalid-de"));
}

// Blanks around the address are dropped before it is compared with the current one. The two are
// then equal, so there is nothing to confirm and the screen simply closes.
TEST_F(ClipboardOptionScreensTest, TheCurrentAddressWithBlanksClosesWithoutAsking)
{
    ASSERT_TRUE(bind(*laptop));
    openOrigin();
    typeOrigin(QStringLiteral("  ") + controller().origin() + QStringLiteral("  "));
    click(visibleItem(QStringLiteral("originSave")));
    ASSERT_TRUE(waitFor([&] { return onScreen(QStringLiteral("clipboardHomeScreen")); }));
    // alertAction1 is the confirming button of the address question, so its absence shows that the
    // question was not asked.
    EXPECT_EQ(visibleItem(QStringLiteral("alertAction1")), nullptr) << "no question asked";
}

// The question is answered twice, first with cancel and then with confirm, to show that the save
// click alone changes neither the origin nor the running sync.
TEST_F(ClipboardOptionScreensTest, ANewAddressIsSavedOnceConfirmedAndStopsSync)
{
    ASSERT_TRUE(enable(*laptop));
    openOrigin();
    shot(QStringLiteral("clipboard-origin-en"));
    const QString before = controller().origin();
    typeOrigin(QStringLiteral(" https://relay.example.com "));
    click(visibleItem(QStringLiteral("originSave")));
    ASSERT_TRUE(waitFor([&] { return shown("alertAction1"); }));
    EXPECT_EQ(property(visibleItem(QStringLiteral("alertTitle")), QStringLiteral("text")).toString(),
        en().clipboardServerChangeTitle());
    EXPECT_FALSE(shown("originInvalid"));
    // In this alert action 0 cancels and action 1 confirms.
    click(visibleItem(QStringLiteral("alertAction0")));
    flush();
    EXPECT_EQ(controller().origin(), before) << "cancelled";
    EXPECT_TRUE(controller().enabled());
    EXPECT_TRUE(onScreen(QStringLiteral("clipboardOriginScreen")));

    // The cancelled question left the screen open with the typed address still in the field, so
    // saving again needs no new typing.
    click(visibleItem(QStringLiteral("originSave")));
    ASSERT_TRUE(waitFor([&] { return shown("alertAction1"); }));
    click(visibleItem(QStringLiteral("alertAction1")));
    ASSERT_TRUE(test::waitUntil([&] { return onScreen(QStringLiteral("clipboardHomeScreen")); }));
    EXPECT_EQ(controller().origin(), QStringLiteral("https://relay.example.com"));
    // The preference must hold the same trimmed address as the controller: the blanks typed around
    // it may not be stored.
    EXPECT_EQ(laptop->preferences.getString(ClipboardController::kOriginKey),
        std::optional<QString>(QStringLiteral("https://relay.example.com")));
    EXPECT_FALSE(controller().enabled()) << "the old session stops";
}

TEST_F(ClipboardOptionScreensTest, ATextSentByHandReachesTheOtherDevicesHistoryOnly)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(enable(*phone));
    openManualSend();
    EXPECT_TRUE(shown("clipboardStatusCard"));
    EXPECT_FALSE(usable("manualSendSend")) << "nothing to send yet";
    // The blanks on both sides are part of the test: unlike an address, a text sent by hand is not
    // trimmed, and the phone's history must contain them.
    visibleItem(QStringLiteral("manualSendText"))->setProperty("text", QStringLiteral(" sent by hand "));
    flush();
    ASSERT_TRUE(usable("manualSendSend"));
    shot(QStringLiteral("clipboard-manual-send-en"));

    click(visibleItem(QStringLiteral("manualSendSend")));
    ASSERT_TRUE(test::waitUntil([&] { return alertText() == en().clipboardManualQueued(); }));
    EXPECT_TRUE(onScreen(QStringLiteral("clipboardManualSendScreen"))) << "open until the user has seen it";
    // Here action 0 only acknowledges the message, and it is this click that takes the user back
    // to the clipboard home screen.
    click(visibleItem(QStringLiteral("alertAction0")));
    ASSERT_TRUE(waitFor([&] { return onScreen(QStringLiteral("clipboardHomeScreen")); }));

    // The phone is refreshed explicitly, and its history is then polled because the entry may show
    // up only after the refresh has returned.
    ASSERT_TRUE(phone->run(phone->controller().refresh()));
    ASSERT_TRUE(test::waitUntil([&] { return historyTexts(*phone).contains(QStringLiteral(" sent by hand ")); }))
        << "sent as typed, blanks included";
    EXPECT_TRUE(phone->clipboardText().isEmpty()) << "history only";
}

// The steps build on one another: a file one byte too large, one exactly at the limit, removing
// the image, then a path with no file. Each pick replaces the outcome of the one before it.
TEST_F(ClipboardOptionScreensTest, APngUpToTheLimitIsTakenAndOneByteMoreIsRefused)
{
    ASSERT_TRUE(enable(*laptop));
    openManualSend();
    visibleItem(QStringLiteral("manualSendText"))->setProperty("text", QStringLiteral("draft"));
    flush();

    screens_.dialogs.openAnswers.push_back(
        pngFile(QStringLiteral("big.png"), ClipboardManualSendState::kMaxImageBytes + 1));
    click(visibleItem(QStringLiteral("manualSendChoose")));
    ASSERT_TRUE(test::waitUntil([&] { return shown("manualSendTooLarge"); }));
    EXPECT_FALSE(shown("manualSendImage"));
    // A refused file leaves the draft editable, because no image has taken its place.
    EXPECT_TRUE(usable("manualSendText"));
    // By now there has been a single request, and it must offer png as the only extension.
    ASSERT_EQ(screens_.dialogs.openRequests.size(), 1u);
    EXPECT_EQ(screens_.dialogs.openRequests.front().extensions, QStringList { QStringLiteral("png") });

    screens_.dialogs.openAnswers.push_back(
        pngFile(QStringLiteral("limit.png"), ClipboardManualSendState::kMaxImageBytes));
    click(visibleItem(QStringLiteral("manualSendChoose")));
    ASSERT_TRUE(test::waitUntil([&] { return shown("manualSendImage"); }));
    // A successful pick also clears the mark left by the refused file. That is why the mark seen
    // at the end of the test must come from the missing file.
    EXPECT_FALSE(shown("manualSendTooLarge"));
    EXPECT_FALSE(usable("manualSendText")) << "an image replaces the text";
    // Setting the property works although the field is disabled for the user. With the draft gone,
    // the image is the only thing that can make the send button usable.
    visibleItem(QStringLiteral("manualSendText"))->setProperty("text", QString());
    flush();
    EXPECT_TRUE(usable("manualSendSend")) << "an image alone can be sent";
    shot(QStringLiteral("clipboard-manual-send-image-en"));

    click(visibleItem(QStringLiteral("manualSendCancelImage")));
    EXPECT_FALSE(shown("manualSendImage"));
    EXPECT_TRUE(usable("manualSendText"));

    // A dialog that cannot be shown, or a file that is gone, reads as too large.
    screens_.dialogs.openAnswers.push_back(folder.path() + QStringLiteral("/missing.png"));
    // No file was written under this name, so the path exists only as the dialog's answer.
    click(visibleItem(QStringLiteral("manualSendChoose")));
    ASSERT_TRUE(test::waitUntil([&] { return shown("manualSendTooLarge"); }));
    EXPECT_FALSE(shown("manualSendImage"));
}

TEST_F(ClipboardOptionScreensTest, AnImageSentByHandReachesTheOtherDevice)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(enable(*phone));
    openManualSend();
    // Only the path is queued here, so the file may be written afterwards as long as it is there
    // before the click.
    screens_.dialogs.openAnswers.push_back(folder.path() + QStringLiteral("/small.png"));
    {
        // The inner block ends the QFile's life, which flushes and closes the file before the
        // click makes the screen read it.
        QFile file(folder.path() + QStringLiteral("/small.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::testPng(16, 16));
    }
    click(visibleItem(QStringLiteral("manualSendChoose")));
    ASSERT_TRUE(test::waitUntil([&] { return shown("manualSendImage"); }));
    click(visibleItem(QStringLiteral("manualSendSend")));
    ASSERT_TRUE(test::waitUntil([&] { return alertText() == en().clipboardManualQueued(); }));
    ASSERT_TRUE(phone->run(phone->controller().refresh()));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& history = phone->controller().history();
        // first() needs a list that is not empty, and the history can still be empty while this is
        // being polled.
        return !history.isEmpty() && history.first().contentType == u"image";
    }));
}

TEST_F(ClipboardOptionScreensTest, AFailedSendKeepsTheTextAndTheFieldCutsAtTheLimit)
{
    ASSERT_TRUE(enable(*laptop));
    openManualSend();
    QQuickItem* field = visibleItem(QStringLiteral("manualSendText"));
    // Pasting more than the field takes keeps the first 262,144 characters.
    field->setProperty("text", QString(ClipboardManualSendState::kMaxTextLength + 10, QChar(u'é')));
    flush();
    // The size counts UTF-16 units and é is one of them, so the ten extra characters are cut and
    // the limit remains.
    EXPECT_EQ(property(field, QStringLiteral("text")).toString().size(), ClipboardManualSendState::kMaxTextLength);

    // As UTF-8 that is twice the controller's limit: the send fails and the text stays.
    click(visibleItem(QStringLiteral("manualSendSend")));
    // Both conditions are needed: a controller that has not started the send yet is not busy
    // either, and only the error shows that the attempt is over.
    ASSERT_TRUE(test::waitUntil([&] { return !controller().busy() && controller().lastError().has_value(); }));
    flush();
    EXPECT_TRUE(onScreen(QStringLiteral("clipboardManualSendScreen")));
    // An empty alert text means that the message for a queued send did not appear.
    EXPECT_EQ(alertText(), QString()) << "the outcome shows in the status card";
    EXPECT_EQ(property(field, QStringLiteral("text")).toString().size(), ClipboardManualSendState::kMaxTextLength);
    EXPECT_EQ(property(visibleItem(QStringLiteral("clipboardStatusText")), QStringLiteral("text")).toString(),
        en().clipboardCannotEnable());
}

// Text and image are both filled in first, so the checks after signing out show that each was
// really dropped and not just absent from the start.
TEST_F(ClipboardOptionScreensTest, SigningOutDropsTheTextAndTheImage)
{
    ASSERT_TRUE(enable(*laptop));
    openManualSend();
    visibleItem(QStringLiteral("manualSendText"))->setProperty("text", QStringLiteral("not for the next user"));
    screens_.dialogs.openAnswers.push_back(pngFile(QStringLiteral("picked.png"), 1024));
    click(visibleItem(QStringLiteral("manualSendChoose")));
    ASSERT_TRUE(test::waitUntil([&] { return shown("manualSendImage"); }));
    ASSERT_TRUE(laptop->run(laptop->account().signOut()));
    ASSERT_TRUE(test::waitUntil([&] { return !controller().accountId().has_value(); }));
    flush();
    EXPECT_TRUE(shown("manualSendSignedOut"));
    EXPECT_FALSE(shown("manualSendCard"));
    // The state behind the screen is read as well, because a hidden card alone would not prove
    // that the text is gone.
    EXPECT_EQ(QQmlProperty::read(sendState(), QStringLiteral("text")).toString(), QString());
    // The card is hidden now, so the field is fetched with item and not with visibleItem, which is
    // for items on show.
    EXPECT_EQ(property(item(QStringLiteral("manualSendText")), QStringLiteral("text")).toString(), QString());
    EXPECT_FALSE(QQmlProperty::read(sendState(), QStringLiteral("imagePicked")).toBool());
    state_.changeLocale(QStringLiteral("de"));
    flush();
    shot(QStringLiteral("clipboard-manual-send-signed-out-de"));
}

TEST_F(ClipboardOptionScreensTest, GermanScreens)
{
    ASSERT_TRUE(enable(*laptop));
    openManualSend();
    // The language changes with the screen already open, so the title has to update in place.
    state_.changeLocale(QStringLiteral("de"));
    flush();
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardManualSendScreen")), QStringLiteral("title"))
                  .toString(),
        AppLocalizations::lookup(u"de").clipboardManualSend());
    shot(QStringLiteral("clipboard-manual-send-de"));
}

} // namespace
} // namespace tavlimo
