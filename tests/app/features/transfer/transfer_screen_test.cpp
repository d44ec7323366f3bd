// The chat on screen, opened from the device list inside the real root view: text bubbles,
// an image, a running and a failed transfer; Enter and Shift+Enter in the input; the text
// bubble's widths in message areas of three sizes.
#include "app/features/transfer/transfer_screen_state.h"
#include "tests/support/app_screen_fixture.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// The peer's id is also the suffix of the object names deviceRow_ and transferScreen_, so the item
// lookups in openChat depend on it as much as the messages do.
const QString kPeer = QStringLiteral("phone");

class TransferScreenTest : public test::AppScreenFixture {
protected:
    // The peer has to be in the device list before openChat runs, because the chat is reached by
    // clicking its row. It also supplies the name that the chat shows as its title.
    void SetUp() override
    {
        screens_.put({.id = kPeer, .name = QStringLiteral("Pixel 8"), .web = false,
                      .deviceType = QStringLiteral("android"), .lastSeen = screens_.clock.now()});
    }
    QString own() const { return screens_.server.deviceId(); }
    // The text goes from the peer to this device and is backdated against the fixture's clock, not
    // the system's: minutesAgo 30 gives 60 * 30 = 1800 seconds before now.
    void peerText(const QString& id, const QString& content, int minutesAgo)
    {
        screens_.messages.addMessage(MessageModel(id, kPeer, own(), content, MessageType::text,
                                                  screens_.clock.now().addSecs(-60 * minutesAgo)));
    }
    // own_ swaps the two device ids: true makes a file this device sends, false one that the peer
    // sent. The ids stand in the reverse order of the MessageModel constructor call in peerText,
    // so an argument copied from there would turn the direction round.
    MessageModel fileMessage(const QString& transferId, const QString& name, const QString& path, bool own_ = true)
    {
        return MessageModel::createFileMessage(name, 4096, path, own_ ? kPeer : own(), own_ ? own() : kPeer,
                                               transferId, screens_.clock);
    }
    // Opens the peer's chat from the device list and lets its history show.
    QQuickItem* openChat()
    {
        // The order matters: the click opens the chat, flush lets the pending work run, and only
        // then is the clock moved by the screen's own history delay. Using the constant keeps the
        // helper right if that delay changes.
        click(visibleItem(QStringLiteral("deviceRow_") + kPeer));
        flush();
        advance(TransferScreenState::kHistoryWait);
        QQuickItem* chat = visibleItem(QStringLiteral("transferScreen_") + kPeer);
        // A gtest ASSERT cannot be used in a function that returns a value, so the failure is only
        // recorded here and a null chat is still returned. Callers check it again with ASSERT_NE.
        EXPECT_NE(chat, nullptr);
        return chat;
    }
    QQuickItem* row(const QString& messageId) const { return visibleItem(QStringLiteral("chatRow_") + messageId); }
    QString fieldText() const { return property(visibleItem(QStringLiteral("chatInputField")), QStringLiteral("text")).toString(); }
    // Each character is sent to the window as a click with its text and no particular key, so it
    // lands in whatever has the focus. The input field must therefore be clicked first. Enter does
    // not go through here; the tests send it as a real key.
    void type(const QString& text)
    {
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, static_cast<QWindow*>(view()), Qt::Key_unknown, character,
                                Qt::NoModifier);
        settle();
    }
};

TEST_F(TransferScreenTest, AChatShowsTextsAnImageARunningAndAFailedTransfer)
{
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x34, 0xc7, 0x59));
    // storeFile is used for the path it returns. The save below then writes a real picture there,
    // in the format that the .png ending selects, so that the thumbnail has something to load.
    const QString imagePath = screens_.storeFile(false, QStringLiteral("t_img"), QStringLiteral("garden.png"), {});
    ASSERT_TRUE(picture.save(imagePath));

    peerText(QStringLiteral("1"), QStringLiteral("Here is the garden photo"), 30);
    // image stays the plain message while a completed copy goes into the service. The row is later
    // looked up by image.id(), which relies on the copy keeping the id; running, notes and failed
    // are handled the same way.
    MessageModel image = fileMessage(QStringLiteral("t_img"), QStringLiteral("garden.png"), imagePath, false);
    screens_.messages.addMessage(image.copyWithStatus(FileMessageStatus::completed));
    screens_.messages.addMessage(MessageModel(QStringLiteral("2"), own(), kPeer, QStringLiteral("Thanks! Sending the report"),
                                              MessageType::text, screens_.clock.now()));
    MessageModel running = fileMessage(QStringLiteral("t_run"), QStringLiteral("report.pdf"), QStringLiteral("/nowhere/report.pdf"));
    // These numbers give the texts checked below: 0.42 is 42%, 1572864 bytes a second is 1.5 *
    // 1024 * 1024 and so 1.5 MB/s, and 125 seconds left is 2m 5s.
    screens_.messages.addMessage(running.copyWithProgressAndSpeed(0.42, 1572864, 125));
    const QString notesPath = screens_.storeFile(false, QStringLiteral("t_notes"), QStringLiteral("minutes.docx"), "x");
    MessageModel notes = fileMessage(QStringLiteral("t_notes"), QStringLiteral("minutes.docx"), notesPath, false);
    screens_.messages.addMessage(notes.copyWithStatus(FileMessageStatus::completed));
    MessageModel failed = fileMessage(QStringLiteral("t_fail"), QStringLiteral("archive.zip"), QStringLiteral("/nowhere/archive.zip"));
    screens_.messages.addMessage(failed.copyWithStatus(FileMessageStatus::failed));

    ASSERT_TRUE(loadApp());
    QQuickItem* chat = openChat();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(property(chat, QStringLiteral("title")).toString(), QStringLiteral("Pixel 8"));

    QQuickItem* progress = row(running.id());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(property(itemIn(progress, QStringLiteral("fileBubblePercent")), QStringLiteral("text")).toString(),
              QStringLiteral("42%"));
    EXPECT_EQ(property(itemIn(progress, QStringLiteral("fileBubbleSpeed")), QStringLiteral("text")).toString(),
              QStringLiteral("1.5 MB/s · 2m 5s"));
    EXPECT_EQ(property(itemIn(row(failed.id()), QStringLiteral("fileBubbleStatus")), QStringLiteral("text")).toString(),
              QStringLiteral("Transfer Failed"));
    QQuickItem* thumbnail = itemIn(row(image.id()), QStringLiteral("imageThumbnail"));
    ASSERT_NE(thumbnail, nullptr);
    // The thumbnail item must exist at once, but its becoming visible is polled for.
    EXPECT_TRUE(waitFor([&] { return thumbnail->isVisible(); }));
    // The text was dated 30 minutes before the fixture's clock, so 09:00 holds only while that
    // clock starts at 09:30. Moving its start changes this label.
    EXPECT_EQ(property(itemIn(row(QStringLiteral("1")), QStringLiteral("timeLabel")), QStringLiteral("text")).toString(),
              QStringLiteral("Today 09:00"));
    EXPECT_EQ(property(itemIn(row(notes.id()), QStringLiteral("fileTypeIcon")), QStringLiteral("name")).toString(),
              QStringLiteral("document"));
    shot(QStringLiteral("transfer-chat"));

    // The progress moves on by more than a hundredth: the bar follows.
    screens_.messages.removeMessagesForDevice(kPeer);
    // The messages were just dropped from the service, yet the running row is still looked up
    // below: the open chat is expected to keep its bubble and to take the 0.6 from the transfer
    // service.
    screens_.transfers.publishProgress(QStringLiteral("t_run"), 0.6);
    flush();
    EXPECT_EQ(property(itemIn(row(running.id()), QStringLiteral("fileBubblePercent")), QStringLiteral("text")).toString(),
              QStringLiteral("60%"));

    // Its cancel control tells the peer and turns the bubble cancelled.
    click(itemIn(row(running.id()), QStringLiteral("fileBubbleCancel")));
    flush();
    // The assert guards front() on the next line. A size of exactly one also shows that opening
    // the chat and following the progress sent nothing.
    ASSERT_EQ(screens_.server.sent.size(), 1u);
    EXPECT_EQ(screens_.server.sent.front().second.at("type"), "cancel_transfer");
    EXPECT_EQ(property(itemIn(row(running.id()), QStringLiteral("fileBubbleStatus")), QStringLiteral("text")).toString(),
              QStringLiteral("Preparation cancelled"));
}

TEST_F(TransferScreenTest, EnterSendsTheTrimmedTextAndShiftEnterBreaksTheLine)
{
    ASSERT_TRUE(loadApp());
    ASSERT_NE(openChat(), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("chatEmpty")), nullptr);
    click(visibleItem(QStringLiteral("chatInputField")));
    // An empty field keeps the button off. The button goes by the raw text, while sending goes by
    // the trimmed text, which is why two blanks behave differently below.
    EXPECT_FALSE(property(visibleItem(QStringLiteral("chatSendButton")), QStringLiteral("enabled")).toBool());

    type(QStringLiteral("  "));
    EXPECT_TRUE(property(visibleItem(QStringLiteral("chatSendButton")), QStringLiteral("enabled")).toBool())
        << "blanks turn the button on";
    // The two blanks trim to nothing, so Enter sends no message and does not clear the field
    // either. They stay there as the start of the next text.
    key(Qt::Key_Return);
    EXPECT_TRUE(screens_.server.sent.empty());
    EXPECT_EQ(fieldText(), QStringLiteral("  ")) << "blanks stay in the field";

    type(QStringLiteral("first"));
    // The line break needs the Shift modifier, so the key goes straight to the window through
    // QTest. Without Shift the same key would send the text.
    QTest::keyClick(static_cast<QWindow*>(view()), Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("second "));
    EXPECT_EQ(fieldText(), QStringLiteral("  first\nsecond "));
    EXPECT_TRUE(screens_.server.sent.empty());
    // Key_Enter is the keypad's key and Key_Return the main one. The test uses both, so both have
    // to send.
    key(Qt::Key_Enter);
    flush();
    ASSERT_EQ(screens_.server.sent.size(), 1u);
    // Only the ends are trimmed: the two leading blanks and the trailing one go, the line break
    // inside stays.
    EXPECT_EQ(screens_.server.sent.front().second.at("content"), "first\nsecond");
    EXPECT_TRUE(fieldText().isEmpty());
    // The tracked length is that of the trimmed text: 5 for first, 1 for the break and 6 for
    // second make 12. The field itself held 15 characters.
    EXPECT_EQ(screens_.trackedTexts, std::vector<qsizetype>{12});
    EXPECT_EQ(visibleItem(QStringLiteral("chatEmpty")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("textBubble")), nullptr);

    // A text no connection took keeps its bubble with the failure mark.
    screens_.server.accepts = false;
    advance(5ms);
    type(QStringLiteral("nobody hears"));
    key(Qt::Key_Return);
    flush();
    // The first text was accepted, so the mark can only belong to the second bubble.
    EXPECT_NE(visibleItem(QStringLiteral("textBubbleFailed")), nullptr);
    shot(QStringLiteral("transfer-chat-sent"));
}

// The bubble is loaded alone from a line of QML with its area width set as a property. Its width
// limits can so be checked without a chat, a peer or a message.
class TextBubbleWidthTest : public test::ScreenFixture {
protected:
    double bodyWidth(double area, const QString& text)
    {
        const QByteArray qml = "import Tavlimo\nChatMessageBubble { }";
        // The window is made as wide as the area, so the window does not limit the bubble before
        // the area does. As bodyWidth returns a value, a failed load can only be recorded with
        // EXPECT.
        EXPECT_TRUE(loadSource(qml, {{QStringLiteral("areaWidth"), area}, {QStringLiteral("text"), text}},
                               QSize(int(area), 200)));
        return item(QStringLiteral("textBubbleBody"))->width();
    }
};

TEST_F(TextBubbleWidthTest, ABubbleIsAtLeastEightyAndAtMostThreeQuartersOfTheAreaOrFiveHundredSixty)
{
    // Eighty times five characters make 400, long enough to push the bubble to its upper limit in
    // both areas.
    const QString longText = QString(QStringLiteral("word ")).repeated(80);
    EXPECT_DOUBLE_EQ(bodyWidth(1000, QStringLiteral("a")), 80);
    // Three quarters of 1000 would be 750, so the fixed limit of 560 wins. In the area of 400
    // below, three quarters are 300 and win instead; the two limits meet at an area of about 747.
    EXPECT_DOUBLE_EQ(bodyWidth(1000, longText), 560);
    EXPECT_DOUBLE_EQ(bodyWidth(400, longText), 300);
}

} // namespace
} // namespace tavlimo
