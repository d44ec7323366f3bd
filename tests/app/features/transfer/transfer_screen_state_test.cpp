// The chat's state over the real message store, registry and unread counts, with a server that
// records what it is asked to send and an engine whose sends the test finishes: the history and
// the stream, the progress merge, text sends (and the one no connection took), file batches in
// order, the two cancels and the scroll rules.
#include "app/features/transfer/transfer_screen_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Follows messages and transfers through the chat's state. Messages enter through the store, whose
// stream feeds the list; progress comes as events from the engine; and what the chat sends is read
// back from the recording server and engine. Mounting starts a wait on the virtual clock, after
// which the stored history is merged with what the stream brought meanwhile, so tests that need a
// settled chat go through open first. A send stays under way until the test calls finishSend,
// which lets a batch be examined halfway.
const QString kPeer = QStringLiteral("phone");

// Holds a chat with one known peer, and helpers that build messages, feed them in and read the
// rows back. The messages and the chat share the fixture's clock, so its position decides which
// texts are older than the opening.
class TransferScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before the chat gets its receiver, so that the title and the online line have
        // a record to draw on.
        fixture_.put({.id = kPeer, .name = QStringLiteral("Pixel"), .web = false,
                      .deviceType = QStringLiteral("android"), .lastSeen = {}});
        chat_.setServices(fixture_.services());
        chat_.setReceiverId(kPeer);
    }

    // Opens the chat and lets the history wait run out.
    void open()
    {
        chat_.mount();
        // Moves the clock by exactly the wait, so the history is shown when this returns and no
        // real time passes.
        fixture_.clock.advance(TransferScreenState::kHistoryWait);
    }
    QString own() const { return fixture_.server.deviceId(); }
    // fromPeer swaps sender and receiver. The time is the clock's present one, so a test moves the
    // clock when one text has to be older than another.
    MessageModel text(const QString& id, const QString& content, bool fromPeer = true) const
    {
        return MessageModel(id, fromPeer ? kPeer : own(), fromPeer ? own() : kPeer, content, MessageType::text,
                            fixture_.clock.now());
    }
    // createFileMessage takes the receiver before the sender, the reverse of the constructor used
    // in text, so the two conditions here are swapped on purpose. The transfer id is what progress
    // events refer to; the message id is made by the model and has to be read from the result.
    MessageModel file(const QString& transferId, double progress, bool fromPeer = true) const
    {
        const MessageModel created =
            MessageModel::createFileMessage(QStringLiteral("report.pdf"), 2048, QStringLiteral("/tmp/report.pdf"),
                                            fromPeer ? own() : kPeer, fromPeer ? kPeer : own(), transferId, fixture_.clock);
        return created.copyWithProgress(progress);
    }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const MessageModel& message : chat_.messages()->messages())
            ids << message.id();
        return ids;
    }
    // A peer without an entry in the list counts as 0.
    int unread() const
    {
        for (const auto& [device, count] : fixture_.unread.getAllUnreadCounts())
            if (device == kPeer)
                return count;
        return 0;
    }
    // A message from the peer, counted unread as the device list counts it.
    void receive(const MessageModel& message)
    {
        // Counted before it is added, because an open chat marks the message read as soon as the
        // stream delivers it. In the other order the count would be left standing at 1.
        fixture_.unread.addUnreadMessage(kPeer, message.id());
        fixture_.messages.addMessage(message);
    }
    std::optional<MessageModel> shown(const QString& id) const { return chat_.messages()->message(id); }
    // Finds the row by message id, since its position depends on the other messages. An id that is
    // not shown gives an invalid QVariant, which toBool turns into false.
    QVariant role(const QString& id, ChatMessageListModel::Role role) const
    {
        ChatMessageListModel& rows = *chat_.messages();
        for (int row = 0; row < rows.rowCount(); ++row)
            if (rows.data(rows.index(row), ChatMessageListModel::MessageIdRole).toString() == id)
                return rows.data(rows.index(row), role);
        return {};
    }

    test::ScreenServicesFixture fixture_;
    // mutable lets the const helpers above reach the list through the chat. Declared after the
    // fixture, it is destroyed before the services it uses.
    mutable TransferScreenState chat_;
    QSignalSpy alerts_{&chat_, &TransferScreenState::alertRequested};
    test::DebugPrintCapture printed_;
};

TEST_F(TransferScreenStateTest, TheHistoryShowsAfterItsWaitAndKeepsWhatTheStreamBroughtMeanwhile)
{
    receive(text(QStringLiteral("1"), QStringLiteral("stored")));
    receive(file(QStringLiteral("t1"), 0.4));
    // Puts both messages a second before the opening, so they have to come from the stored history
    // and not from the stream.
    fixture_.clock.advance(1s);

    chat_.mount();
    EXPECT_TRUE(chat_.loading());
    EXPECT_EQ(unread(), 2) << "nothing is read before the history shows";

    // During the wait: a new text, and the stored transfer moves on.
    fixture_.clock.advance(300ms);
    // Reaches the chat on the stream while the history is still waiting.
    fixture_.messages.addMessage(text(QStringLiteral("2"), QStringLiteral("during the wait")));
    const std::optional<MessageModel> stored = fixture_.messages.getMessageByTransferId(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    // The same message id with a newer progress: the merge has to keep one row for it and must not
    // fall back to 0.4.
    fixture_.messages.updateMessage(stored->copyWithProgress(0.7));
    // 300 and 299 make 599 ms, one short of the wait.
    fixture_.clock.advance(299ms);
    EXPECT_TRUE(chat_.loading()) << "the loading view stays for 600 ms";

    fixture_.clock.advance(1ms);
    EXPECT_FALSE(chat_.loading());
    // The text from the wait comes after the two stored messages, and the transfer keeps its place
    // although it was updated last.
    ASSERT_EQ(shownIds(), (QStringList{QStringLiteral("1"), stored->id(), QStringLiteral("2")}))
        << "what arrived during the wait is not wiped by the snapshot";
    EXPECT_DOUBLE_EQ(shown(stored->id())->file()->transferProgress(), 0.7) << "the newer copy wins";
    // The two unread messages are marked read when the history shows, not when the chat is
    // mounted.
    EXPECT_EQ(unread(), 0);
}

TEST_F(TransferScreenStateTest, AnEmptyHistoryShowsTheEmptyViewAndOldTextsOnTheStreamAreIgnored)
{
    open();
    EXPECT_FALSE(chat_.loading());
    EXPECT_TRUE(chat_.empty());

    // Five seconds before the present time, and so before the chat was opened, although it reaches
    // the store after that.
    MessageModel old(QStringLiteral("old"), kPeer, own(), QStringLiteral("before"), MessageType::text,
                     fixture_.clock.now().addSecs(-5));
    fixture_.messages.addMessage(old);
    EXPECT_TRUE(chat_.empty()) << "a text from before the opening is not added";

    receive(text(QStringLiteral("new"), QStringLiteral("now")));
    EXPECT_FALSE(chat_.empty());
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("new")});
    EXPECT_EQ(unread(), 0) << "the open chat reads it";
}

TEST_F(TransferScreenStateTest, ProgressStepsOfAHundredthOrLessAreLeftToTheStream)
{
    const MessageModel transfer = file(QStringLiteral("t1"), 0.4);
    fixture_.messages.addMessage(transfer);
    open();
    // The store lets go of the message: the row takes its progress from the event itself.
    fixture_.messages.removeMessagesForDevice(kPeer);

    struct Step {
        double progress;
        double shown;
    };
    // Each event is compared with the progress shown, and more than 0.01 is needed to change it.
    // 0.405 and 0.41 are too close to 0.4. 0.42 is 0.02 above 0.4 and gets through, although it is
    // just 0.01 above the step skipped before it. 0.425 is again too close to 0.42.
    const Step steps[] = {{0.405, 0.4}, {0.41, 0.4}, {0.42, 0.42}, {0.425, 0.42}, {1.0, 1.0}};
    for (const Step& step : steps) {
        fixture_.transfers.publishProgress(QStringLiteral("t1"), step.progress);
        EXPECT_DOUBLE_EQ(shown(transfer.id())->file()->transferProgress(), step.shown) << step.progress;
    }
    EXPECT_EQ(shown(transfer.id())->file()->status(), FileMessageStatus::completed) << "a copy at 1.0 completes";

    // With the message in the store, the stored copy (with its speed) replaces the row.
    const MessageModel second = file(QStringLiteral("t2"), 0.1);
    fixture_.messages.addMessage(second);
    // Gives the stored copy a speed, which the progress event does not carry.
    fixture_.messages.updateMessage(second.copyWithProgressAndSpeed(0.1, 2048, 12));
    // Starts counting after the message was added and updated, so the changes seen come from the
    // events alone.
    QSignalSpy changes(chat_.messages(), &QAbstractItemModel::dataChanged);
    fixture_.transfers.publishProgress(QStringLiteral("t2"), 0.5);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(shown(second.id())->file()->transferSpeed(), 2048.0);
    // No row has this transfer id, so the event changes nothing and the count stays at 1.
    fixture_.transfers.publishProgress(QStringLiteral("unknown"), 0.5);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(TransferScreenStateTest, AFileMessageAgainOnTheStreamChangesItsRowKeepingWhatTheUpdateLacks)
{
    const MessageModel transfer = file(QStringLiteral("t1"), 0.3);
    fixture_.messages.addMessage(transfer.copyWithProgressAndSpeed(0.3, 4096, 30));
    open();
    // Built from the earlier copy, which has no speed, but under the same message id: it changes
    // the existing row and adds no second one.
    fixture_.messages.updateMessage(transfer.copyWithStatus(FileMessageStatus::completed));
    // Copied out, because shown returns a temporary that is gone after this statement.
    const MessageFileModel row = *shown(transfer.id())->file();
    EXPECT_EQ(row.status(), FileMessageStatus::completed);
    EXPECT_EQ(row.path(), QStringLiteral("/tmp/report.pdf"));
    EXPECT_EQ(shownIds().size(), 1);
    // Completion swaps the two abilities of the row: the file can be opened and no longer
    // cancelled.
    EXPECT_TRUE(role(transfer.id(), ChatMessageListModel::CanOpenRole).toBool());
    EXPECT_FALSE(role(transfer.id(), ChatMessageListModel::CanCancelRole).toBool());
}

TEST_F(TransferScreenStateTest, ASentTextIsStoredSentAndCountedAndOneNoConnectionTookIsMarkedFailed)
{
    open();
    QSignalSpy focus(&chat_, &TransferScreenState::focusInputRequested);
    chat_.sendText(QStringLiteral("héllo"));
    ASSERT_EQ(fixture_.server.sent.size(), 1u);
    const auto& [device, json] = fixture_.server.sent.front();
    EXPECT_EQ(device, kPeer);
    EXPECT_EQ(json.at("content"), "héllo");
    EXPECT_EQ(json.at("senderId"), json::toStd(own()));
    EXPECT_EQ(json.at("receiverId"), json::toStd(kPeer));
    // héllo has 5 characters but 6 bytes in UTF-8, so the length is counted in characters.
    EXPECT_EQ(fixture_.trackedTexts, std::vector<qsizetype>{5});
    // Sending asks for the focus again, so the user can go on typing.
    EXPECT_EQ(focus.count(), 1);
    ASSERT_EQ(chat_.messages()->rowCount(), 1);
    const QString firstId = chat_.messages()->messages().front().id();
    EXPECT_FALSE(role(firstId, ChatMessageListModel::FailedRole).toBool());
    EXPECT_FALSE(role(firstId, ChatMessageListModel::IsPeerRole).toBool());

    // No connection takes the next one: the bubble stays, marked failed, in the store as well.
    fixture_.clock.advance(5ms);
    // The server still records the attempt but reports that no connection took it.
    fixture_.server.accepts = false;
    chat_.sendText(QStringLiteral("offline"));
    ASSERT_EQ(chat_.messages()->rowCount(), 2) << "the bubble shows once";
    const QString secondId = chat_.messages()->messages().back().id();
    EXPECT_TRUE(role(secondId, ChatMessageListModel::FailedRole).toBool());
    // The row alone is not enough: a chat opened again is filled from the store, so the failure
    // has to be kept there too.
    const QList<MessageModel> stored = fixture_.messages.getMessagesForDevice(kPeer);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.back().status(), MessageStatus::failed);
    EXPECT_EQ(fixture_.server.sent.size(), 2u) << "no retry";

    // An empty text is dropped before it reaches the server.
    chat_.sendText(QString());
    EXPECT_EQ(fixture_.server.sent.size(), 2u);
}

TEST_F(TransferScreenStateTest, DroppedFilesGoOutOneAfterAnotherAndTheButtonsWaitMeanwhile)
{
    open();
    // Waits unused in the queue: if the file button worked while the chat is busy, this path would
    // be picked.
    fixture_.dialogs.pickedFiles.push_back({QStringLiteral("/tmp/never.txt")});
    QSignalSpy hover(&chat_, &TransferScreenState::dragHoverChanged);
    chat_.setDragHover(true);
    // The web link in the middle is no local file and is left out, so the batch consists of a.png
    // and b.txt.
    chat_.handleDroppedFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")),
                              QUrl(QStringLiteral("https://example.com/x")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt"))});
    EXPECT_TRUE(chat_.busy());
    EXPECT_FALSE(chat_.dragHover());
    using Send = std::pair<QString, QString>;
    EXPECT_EQ(fixture_.transfers.sends, (std::vector<Send>{{QStringLiteral("/tmp/a.png"), kPeer}}))
        << "the second waits for the first";

    chat_.pickAndSendFile();
    // A drop during a batch is ignored and not queued: c.txt does not follow when the batch goes
    // on.
    chat_.handleDroppedFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/c.txt"))});
    EXPECT_EQ(fixture_.dialogs.filePicks, 0) << "busy: the file button does nothing";

    // Ending the first send starts the second within the same call; neither the clock nor the
    // event loop has to move.
    fixture_.transfers.finishSend();
    EXPECT_EQ(fixture_.transfers.sends,
              (std::vector<Send>{{QStringLiteral("/tmp/a.png"), kPeer}, {QStringLiteral("/tmp/b.txt"), kPeer}}));
    fixture_.transfers.finishSend();
    // The chat stays busy for the whole batch and is free after its last file.
    EXPECT_FALSE(chat_.busy());
    EXPECT_EQ(alerts_.count(), 0);
}

TEST_F(TransferScreenStateTest, AFailedSendEndsItsBatchWithAnAlertAndACancelledPickSendsNothing)
{
    open();
    // One answer with two paths, so a single pick makes a batch of two.
    fixture_.dialogs.pickedFiles.push_back({QStringLiteral("/tmp/1"), QStringLiteral("/tmp/2")});
    chat_.pickAndSendFile();
    EXPECT_EQ(fixture_.dialogs.filePicks, 1);
    // A text passed here makes the send fail with that reason, which becomes the text of the alert
    // and part of the printed line.
    fixture_.transfers.finishSend(QStringLiteral("disk full"));
    EXPECT_EQ(fixture_.transfers.sends.size(), 1u) << "the rest of the batch is not sent";
    EXPECT_FALSE(chat_.busy());
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.at(0).at(0).toString(), QStringLiteral("Transfer Failed"));
    EXPECT_EQ(alerts_.at(0).at(1).toString(), QStringLiteral("disk full"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("发送文件失败: disk full")));

    // Media: the picker answers nothing (cancelled).
    chat_.pickAndSendMedia();
    EXPECT_EQ(fixture_.dialogs.mediaPicks, 1);
    EXPECT_FALSE(chat_.busy());
    EXPECT_EQ(fixture_.transfers.sends.size(), 1u);

    // Now the picker itself fails. That is told apart from a cancel and ends in an alert, like a
    // failed send.
    fixture_.dialogs.failure = QStringLiteral("no display");
    chat_.pickAndSendMedia();
    EXPECT_EQ(alerts_.count(), 2);
    EXPECT_TRUE(printed_.contains(QStringLiteral("发送媒体失败: no display")));
}

TEST_F(TransferScreenStateTest, CancellingARunningTransferTellsThePeerWithFourKeysAndTurnsTheBubbleCancelled)
{
    const MessageModel transfer = file(QStringLiteral("t1"), 0.5);
    fixture_.messages.addMessage(transfer);
    const MessageModel gone = file(QStringLiteral("t2"), 0.2);
    fixture_.messages.addMessage(gone);
    open();

    // Cancelling does three things: it tells the peer, stops the engine and marks the message, in
    // the row as well as in the store.
    chat_.cancelFile(transfer.id());
    ASSERT_EQ(fixture_.server.sent.size(), 1u);
    const auto& [device, cancel] = fixture_.server.sent.front();
    EXPECT_EQ(device, kPeer);
    // Compared as text, so the order of the keys counts too. senderId is this device although the
    // file comes from the peer: it names the side that cancels.
    EXPECT_EQ(cancel.dump(), R"({"type":"cancel_transfer","transferId":"t1","senderId":"server_own","receiverId":"phone"})");
    EXPECT_EQ(fixture_.transfers.cancelled, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(shown(transfer.id())->file()->status(), FileMessageStatus::cancelled);
    EXPECT_EQ(fixture_.messages.getMessageByTransferId(QStringLiteral("t1"))->file()->status(),
              FileMessageStatus::cancelled);

    // The store no longer holds the other one: the bubble still turns cancelled.
    fixture_.messages.removeMessagesForDevice(kPeer);
    // The row alone still knows the transfer id, so the cancel has to work from the row and not
    // from the store.
    chat_.cancelFile(gone.id());
    EXPECT_EQ(fixture_.server.sent.size(), 2u);
    EXPECT_EQ(shown(gone.id())->file()->status(), FileMessageStatus::cancelled);

    // A finished transfer has no cancel.
    chat_.cancelFile(transfer.id());
    EXPECT_EQ(fixture_.server.sent.size(), 2u);
}

TEST_F(TransferScreenStateTest, CancellingAPreparingSendStopsTheCopyOnTheRoadOfTheDeviceAndTellsNoPeer)
{
    // The web field is left at its default, which counts as a web device, as the subtitle and the
    // flag below show.
    fixture_.put({.id = QStringLiteral("browser"), .name = QStringLiteral("Chrome"), .lastSeen = {}});
    const MessageModel preparing = MessageModel::createPreparingFileMessage(
        QStringLiteral("big.iso"), 1 << 20, QStringLiteral("/tmp/big.iso"), QStringLiteral("browser"), own(),
        QStringLiteral("p1"), fixture_.clock);
    fixture_.messages.addMessage(preparing);
    // Replaces the phone from SetUp, and does so before the chat is opened.
    chat_.setReceiverId(QStringLiteral("browser"));
    open();
    EXPECT_EQ(chat_.subtitle(), QStringLiteral("Web Device"));

    chat_.cancelFile(preparing.id());
    // Each entry is a transfer id with the road it was to take; true stands for a web device.
    EXPECT_EQ(fixture_.transfers.cancelledPreparations,
              (std::vector<std::pair<QString, bool>>{{QStringLiteral("p1"), true}}));
    // The file was still being copied and had not gone out, so there is no cancel message for the
    // peer and no running transfer to stop in the engine.
    EXPECT_TRUE(fixture_.server.sent.empty());
    EXPECT_TRUE(fixture_.transfers.cancelled.isEmpty());
}

TEST_F(TransferScreenStateTest, TheTitleNamesThePeerOrSaysConnectionWithoutARecord)
{
    open();
    EXPECT_EQ(chat_.title(), QStringLiteral("Pixel"));
    EXPECT_EQ(chat_.subtitle(), QStringLiteral("Device Online"));
    EXPECT_TRUE(chat_.subtitleIsOnline());
    EXPECT_FALSE(chat_.encrypted());

    // A second chat over the same services, for an id that is not in the registry: the title falls
    // back to a general word and the subtitle stays empty.
    TransferScreenState stranger;
    stranger.setServices(fixture_.services());
    stranger.setReceiverId(QStringLiteral("nobody"));
    stranger.mount();
    EXPECT_EQ(stranger.title(), QStringLiteral("Connection"));
    EXPECT_TRUE(stranger.subtitle().isEmpty());
}

TEST_F(TransferScreenStateTest, MessagesArrivingAwayFromTheNewestEndShowThePillUntilTheListIsBack)
{
    open();
    ChatScrollTracker& scroll = *chat_.scroll();
    // The value is the distance from the newest end, and 120 is far enough to count as away.
    scroll.scrolled(120);
    EXPECT_FALSE(scroll.atBottom());
    fixture_.messages.addMessage(text(QStringLiteral("a"), QStringLiteral("one")));
    fixture_.clock.advance(1ms);
    fixture_.messages.addMessage(text(QStringLiteral("b"), QStringLiteral("two")));
    EXPECT_EQ(scroll.newMessageCount(), 2);
    EXPECT_TRUE(scroll.showsPill());

    // The distance need not be 0: 40 already counts as being back. Coming back clears the count
    // and hides the pill.
    scroll.scrolled(40);
    EXPECT_TRUE(scroll.atBottom());
    EXPECT_EQ(scroll.newMessageCount(), 0);
    EXPECT_FALSE(scroll.showsPill());

    // At the newest end nothing counts.
    fixture_.messages.addMessage(text(QStringLiteral("c"), QStringLiteral("three")));
    EXPECT_EQ(scroll.newMessageCount(), 0);
}

TEST_F(TransferScreenStateTest, ScrollingAndPressesTakeTheFocusUnlessAScrollToTheNewestEndIsUnderWay)
{
    open();
    ChatScrollTracker& scroll = *chat_.scroll();
    QSignalSpy released(&scroll, &ChatScrollTracker::releaseInputFocus);
    QSignalSpy toNewest(&scroll, &ChatScrollTracker::scrollToNewestRequested);

    // Moves away from the newest end first, since the focus gain below has to have somewhere to
    // scroll back from.
    scroll.scrolled(200);
    scroll.inputFocusChanged(true);
    EXPECT_TRUE(scroll.requestingFocus());
    EXPECT_EQ(toNewest.count(), 1) << "a focus gain away from the newest end scrolls back";
    // A jump of 100 and a pointer move of 10 would otherwise release the focus. While the focus
    // gain settles they are ignored, because the scroll it asked for also arrives as movement.
    scroll.scrolled(100);
    scroll.pointerMoved(10);
    EXPECT_EQ(released.count(), 0) << "the focus gain is still settling";

    fixture_.clock.advance(ChatScrollTracker::kFocusSettle);
    EXPECT_FALSE(scroll.requestingFocus());
    // Measured from 100, so the position was followed during the settling too: the move is 4.
    // Measured from 200 it would be 96 and would release the focus.
    scroll.scrolled(104);
    EXPECT_EQ(released.count(), 0) << "a move of 5 or less keeps it";
    // 16 further on from 104, well over the limit of 5.
    scroll.scrolled(120);
    EXPECT_EQ(released.count(), 1);

    // The input takes the focus again, and its settling has to run out before a press can release
    // it.
    scroll.inputFocusChanged(true);
    fixture_.clock.advance(ChatScrollTracker::kFocusSettle);
    // The arguments are the height of the press and that of the view. 900 less 80 and 100 is 720,
    // still close enough to the input bar, while the press at 500 below is well above it.
    scroll.pointerPressed(900 - 80 - 100, 900);
    EXPECT_EQ(released.count(), 1) << "a press just above the input bar keeps it";
    scroll.pointerPressed(500, 900);
    EXPECT_EQ(released.count(), 2);
}

TEST_F(TransferScreenStateTest, ALateHistoryOrSendResultAfterTheChatWentTouchesNothing)
{
    chat_.mount();
    // Leaves before the history wait is over, so its end has to find nothing to fill.
    chat_.unmount();
    fixture_.clock.advance(TransferScreenState::kHistoryWait);
    EXPECT_TRUE(chat_.messages()->messages().isEmpty());

    // The same state can be mounted again and goes through the full wait once more.
    chat_.mount();
    fixture_.clock.advance(TransferScreenState::kHistoryWait);
    chat_.handleDroppedFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))});
    chat_.unmount();
    // The send fails after the chat has gone. In a mounted chat this would raise the Transfer
    // Failed alert; here nobody is left to see it.
    fixture_.transfers.finishSend(QStringLiteral("late"));
    EXPECT_EQ(alerts_.count(), 0);
}

} // namespace
} // namespace tavlimo
