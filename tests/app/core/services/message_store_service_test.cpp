/*
 * Drives the message store, and in the last test the unread counter, with hand-built messages.
 * Messages go in by add or update and are read back per device, by transfer id or as one merged
 * list, while recorders on the global and per-device streams show what was emitted. A recorder
 * sees only what is emitted after it connects, so the place where a test attaches it decides what
 * is counted. The store gets its own device id from a callback and reports through a second one,
 * which the fixture counts.
 */
#include "app/core/services/message_store_service.h"
#include "app/core/services/unread_message_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// The local side of each conversation; the store files a message under whichever party is not this
// id.
const QString kOwn = QStringLiteral("server_own");

// The time defaults to the same instant for each message, so a test that cares about order passes
// its own.
MessageModel text(const QString& id, const QString& sender, const QString& receiver, qint64 atMs = 1000)
{
    return MessageModel(id, sender, receiver, QStringLiteral("hello ") + id, MessageType::text,
                        QDateTime::fromMSecsSinceEpoch(atMs));
}

// An incoming file from "peer". `id` serves as both message id and file id, while the transfer id
// is separate because lookups by transfer use it.
MessageModel fileMessage(const QString& id, const QString& transferId, FileMessageStatus status, double progress)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1000);
    return MessageModel(id, QStringLiteral("peer"), kOwn, QStringLiteral("a.bin"), MessageType::file, at,
                        MessageStatus::sending,
                        MessageFileModel(id, QStringLiteral("a.bin"), 10, QString(), std::nullopt, at, at, progress,
                                         std::nullopt, transferId, status));
}

// Builds the update from the message passed in, not from what the store holds, so several updates
// in one test can start from the same original.
MessageModel withFile(const MessageModel& m, double progress, std::optional<FileMessageStatus> status,
                      std::optional<QString> content = std::nullopt)
{
    return m.copyWith({.content = content, .file = m.file()->copyWith({.transferProgress = progress, .status = status})});
}

// MessageModel has no default state, so streams are recorded through a connection, not a spy.
template <typename Sender, typename Signal>
std::shared_ptr<std::vector<MessageModel>> record(Sender* sender, Signal signal)
{
    // Shared between the caller and the connected lambda, so the vector stays valid whichever of
    // them goes first. The connection lasts as long as the sender, and each call makes a separate
    // recording.
    auto seen = std::make_shared<std::vector<MessageModel>>();
    QObject::connect(sender, signal, [seen](const MessageModel& m) { seen->push_back(m); });
    return seen;
}

struct StoreFixture : ::testing::Test {
    // Declared before `store`, whose callback increments it, so it exists for as long as the store
    // can call back.
    int reviewCalls = 0;
    MessageStoreService store{[] { return kOwn; }, [this] { ++reviewCalls; }};
};

} // namespace

TEST_F(StoreFixture, BothDirectionsOfAConversationLandUnderThePeer)
{
    store.addMessage(text(QStringLiteral("1"), QStringLiteral("peer"), kOwn));
    store.addMessage(text(QStringLiteral("2"), kOwn, QStringLiteral("peer")));
    const auto list = store.getMessagesForDevice(QStringLiteral("peer"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id(), QStringLiteral("1"));
    EXPECT_EQ(list[1].id(), QStringLiteral("2"));
    // The own id never becomes a conversation, although it is the receiver of one message and the
    // sender of the other.
    EXPECT_TRUE(store.getMessagesForDevice(kOwn).isEmpty());
    EXPECT_EQ(reviewCalls, 2);
}

TEST_F(StoreFixture, DuplicateAddsAreKeptAndUpdateReplacesOnlyTheFirst)
{
    MessageModel m = fileMessage(QStringLiteral("f"), QStringLiteral("t1"), FileMessageStatus::transferring, 0.1);
    store.addMessage(m);
    store.addMessage(m);
    // Both entries carry the same id. The update changes the first to 0.5 and leaves the second at
    // 0.1, so adding does not remove duplicates and updating stops at the first match.
    store.updateMessage(withFile(m, 0.5, std::nullopt));
    const auto list = store.getMessagesForDevice(QStringLiteral("peer"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_DOUBLE_EQ(list[0].file()->transferProgress(), 0.5);
    EXPECT_DOUBLE_EQ(list[1].file()->transferProgress(), 0.1);
}

TEST_F(StoreFixture, FinalFileStatesAreNeverChangedAgain)
{
    struct Case {
        FileMessageStatus stored;
        FileMessageStatus update;
    };
    // Each of the three final states is paired with a different update, including a failed
    // transfer that would start running again.
    const Case cases[] = {
        {FileMessageStatus::cancelled, FileMessageStatus::completed},
        {FileMessageStatus::completed, FileMessageStatus::failed},
        {FileMessageStatus::failed, FileMessageStatus::transferring},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh id per round, also used as the transfer id, so the lookup below finds this
        // round's message and not an earlier one.
        const QString id = QStringLiteral("f%1").arg(n++);
        MessageModel m = fileMessage(id, id, c.stored, 0.3);
        store.addMessage(m);
        // Attached after the add, so anything recorded comes from the update alone.
        auto seen = record(&store, &MessageStoreService::stream);
        // Changes status, progress and content together: the update must be refused whole, not
        // just its status.
        store.updateMessage(withFile(m, 1.0, c.update, QStringLiteral("changed")));
        EXPECT_TRUE(seen->empty());
        const auto stored = store.getMessageByTransferId(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->file()->status(), c.stored);
        EXPECT_NE(stored->content(), QStringLiteral("changed"));
    }
}

TEST_F(StoreFixture, CompletionIsStoredWithFullProgressAndEmittedTwice)
{
    MessageModel m = fileMessage(QStringLiteral("f"), QStringLiteral("t1"), FileMessageStatus::transferring, 0.1);
    store.addMessage(m);
    auto global = record(&store, &MessageStoreService::stream);
    auto device = record(store.getDeviceMessageStream(QStringLiteral("peer")), &DeviceMessageStream::message);
    // Adding the message has already called the callback, so only the difference counts.
    // Completion emits twice but calls back once.
    const int reviewBefore = reviewCalls;
    store.updateMessage(withFile(m, 0.4, FileMessageStatus::completed));
    ASSERT_EQ(global->size(), 2u);
    // The update arrives as completed with 0.4. It is emitted first as given, then again with
    // progress raised to 1.0, and the raised version is the one kept.
    EXPECT_DOUBLE_EQ((*global)[0].file()->transferProgress(), 0.4);
    EXPECT_DOUBLE_EQ((*global)[1].file()->transferProgress(), 1.0);
    EXPECT_EQ(device->size(), 2u);
    EXPECT_EQ(reviewCalls, reviewBefore + 1);
    EXPECT_DOUBLE_EQ(store.getMessageByTransferId(QStringLiteral("t1"))->file()->transferProgress(), 1.0);

    // A second completion with other content meets a final part and is ignored.
    store.updateMessage(withFile(m, 1.0, FileMessageStatus::completed, QStringLiteral("other")));
    EXPECT_EQ(global->size(), 2u);
}

TEST_F(StoreFixture, LookupsAndStreams)
{
    // Asked for before the device has sent anything: the stream must exist ahead of the history
    // and still deliver the first message.
    auto early = record(store.getDeviceMessageStream(QStringLiteral("later")), &DeviceMessageStream::message);
    store.addMessage(text(QStringLiteral("b"), QStringLiteral("p1"), kOwn, 2000));
    store.addMessage(text(QStringLiteral("a"), QStringLiteral("later"), kOwn, 1000));
    store.addMessage(fileMessage(QStringLiteral("f"), QStringLiteral("t9"), FileMessageStatus::transferring, 0));
    EXPECT_EQ(early->size(), 1u);
    EXPECT_FALSE(store.getMessageByTransferId(QStringLiteral("nope")));
    // Texts carry no transfer id, and an empty id must not match them.
    EXPECT_FALSE(store.getMessageByTransferId(QString()));
    const auto all = store.getMessages();
    ASSERT_EQ(all.size(), 3);
    // "b" was added first but is stamped 2000 and "a" 1000, so the merged list does not simply
    // follow the order of arrival.
    EXPECT_EQ(all.first().id(), QStringLiteral("a"));
    // Device, sender and message id must all fit. The two refusals below keep the id "b" but
    // change first the sender, then the conversation.
    EXPECT_TRUE(store.containsMessageFrom(QStringLiteral("p1"), QStringLiteral("p1"), QStringLiteral("b")));
    EXPECT_FALSE(store.containsMessageFrom(QStringLiteral("p1"), kOwn, QStringLiteral("b")));
    EXPECT_FALSE(store.containsMessageFrom(QStringLiteral("later"), QStringLiteral("later"), QStringLiteral("b")));
}

// A peer cannot fill memory through the store: a text over the bound is not kept, and a
// history beyond its bounds loses its oldest messages (never a transfer still running), which
// the store names so that unread state can follow.
TEST_F(StoreFixture, OverlongTextsAreRefusedAndHistoriesKeepTheirNewest)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1000);
    const MessageModel huge(QStringLiteral("big"), QStringLiteral("peer"), kOwn,
                            QString(MessageStoreService::kMaxTextLength + 1, u'x'), MessageType::text, at);
    EXPECT_FALSE(store.addMessage(huge));
    EXPECT_TRUE(store.getMessagesForDevice(QStringLiteral("peer")).isEmpty());

    QStringList dropped;
    QObject::connect(&store, &MessageStoreService::messagesDropped,
                     [&](const QString& device, const QStringList& ids) {
                         EXPECT_EQ(device, QStringLiteral("peer"));
                         dropped += ids;
                     });
    const MessageModel running = fileMessage(QStringLiteral("f"), QStringLiteral("t1"), FileMessageStatus::transferring, 0.1);
    store.addMessage(running);
    // The running transfer and kMaxMessagesPerDevice + 5 texts exceed the bound by 6. The transfer
    // is the oldest but is passed over, so texts "0" to "5" go and "6" comes right after it.
    for (int i = 0; i < MessageStoreService::kMaxMessagesPerDevice + 5; ++i)
        store.addMessage(text(QString::number(i), QStringLiteral("peer"), kOwn));
    auto list = store.getMessagesForDevice(QStringLiteral("peer"));
    ASSERT_EQ(list.size(), MessageStoreService::kMaxMessagesPerDevice);
    EXPECT_EQ(list.first().id(), QStringLiteral("f"));
    EXPECT_EQ(list[1].id(), QStringLiteral("6"));
    EXPECT_EQ(dropped.size(), 6);
    EXPECT_EQ(dropped.first(), QStringLiteral("0"));

    // The content bound: a few texts near the single-text bound fill it sooner than the count.
    const QString large(MessageStoreService::kMaxTextLength, u'y');
    // How many full-length texts the content bound holds. Adding three more must push old messages
    // out, while each add still reports success because the new text itself is within bounds.
    const int fit = int(MessageStoreService::kMaxContentPerDevice / MessageStoreService::kMaxTextLength);
    for (int i = 0; i < fit + 3; ++i)
        EXPECT_TRUE(store.addMessage(
            MessageModel(QStringLiteral("L%1").arg(i), QStringLiteral("peer"), kOwn, large, MessageType::text, at)));
    list = store.getMessagesForDevice(QStringLiteral("peer"));
    // Sums characters, the same unit as the bound, over whatever the history still holds, the
    // transfer's content included.
    qsizetype content = 0;
    for (const MessageModel& m : list)
        content += m.content().size();
    EXPECT_LE(content, MessageStoreService::kMaxContentPerDevice);
    // The newest text survives and the running transfer is still first, so the content bound
    // follows the same rule as the count bound.
    EXPECT_EQ(list.last().id(), QStringLiteral("L%1").arg(fit + 2));
    EXPECT_EQ(list.first().id(), QStringLiteral("f"));
}

TEST_F(StoreFixture, ForgettingADeviceDropsItsHistoryOnlyAndItsStreamGoesOn)
{
    // Obtained before the history is dropped; the same stream object has to keep working
    // afterwards.
    auto stream = record(store.getDeviceMessageStream(QStringLiteral("peer")), &DeviceMessageStream::message);
    store.addMessage(text(QStringLiteral("1"), QStringLiteral("peer"), kOwn));
    store.addMessage(text(QStringLiteral("2"), kOwn, QStringLiteral("peer")));
    store.addMessage(text(QStringLiteral("3"), QStringLiteral("other"), kOwn));
    // The return value is the number of messages removed, in both directions; a second call finds
    // nothing and returns 0.
    EXPECT_EQ(store.removeMessagesForDevice(QStringLiteral("peer")), 2);
    EXPECT_TRUE(store.getMessagesForDevice(QStringLiteral("peer")).isEmpty());
    EXPECT_EQ(store.getMessages().size(), 1);
    EXPECT_EQ(store.removeMessagesForDevice(QStringLiteral("peer")), 0);

    // The device comes back: only what it sends from now on is there.
    store.addMessage(text(QStringLiteral("4"), QStringLiteral("peer"), kOwn));
    ASSERT_EQ(store.getMessagesForDevice(QStringLiteral("peer")).size(), 1);
    EXPECT_EQ(store.getMessagesForDevice(QStringLiteral("peer")).first().id(), QStringLiteral("4"));
    // Messages "1", "2" and "4". The one from "other" belongs to another stream, and dropping the
    // history emits nothing here.
    EXPECT_EQ(stream->size(), 3u);
}

TEST(UnreadMessageService, CountsListOnlyDevicesWithUnreadAndPublishOnChange)
{
    UnreadMessageService unread;
    QSignalSpy spy(&unread, &UnreadMessageService::unreadCountStream);
    unread.addUnreadMessage(QStringLiteral("d1"), QStringLiteral("m1"));
    // The same device and message again: unread ids are held once, so neither the count nor the
    // number of published signals moves.
    unread.addUnreadMessage(QStringLiteral("d1"), QStringLiteral("m1"));
    unread.addUnreadMessage(QStringLiteral("d2"), QStringLiteral("m2"));
    unread.addUnreadMessage(QStringLiteral("d1"), QStringLiteral("m3"));
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(unread.getAllUnreadCounts(), (UnreadCounts{{QStringLiteral("d1"), 2}, {QStringLiteral("d2"), 1}}));

    // "zz" was not unread and "d9" is unknown. Neither call changes a count, so neither may
    // publish.
    unread.markMessagesAsReadFromList(QStringLiteral("d1"), {text(QStringLiteral("zz"), QStringLiteral("d1"), kOwn)});
    unread.markMessageAsRead(QStringLiteral("d9"), QStringLiteral("m1"));
    EXPECT_EQ(spy.count(), 3);

    unread.markMessageAsRead(QStringLiteral("d2"), QStringLiteral("m2"));
    ASSERT_EQ(spy.count(), 4);
    // A device whose last unread message is read disappears from the map; it is not listed with 0.
    EXPECT_EQ(spy.last()[0].value<UnreadCounts>(), (UnreadCounts{{QStringLiteral("d1"), 2}}));

    // Two messages read in one call publish once, with the final result, and not once per message.
    unread.markMessagesAsReadFromList(QStringLiteral("d1"), {text(QStringLiteral("m1"), QStringLiteral("d1"), kOwn),
                                                            text(QStringLiteral("m3"), QStringLiteral("d1"), kOwn)});
    ASSERT_EQ(spy.count(), 5);
    EXPECT_TRUE(spy.last()[0].value<UnreadCounts>().empty());

    // The device has nothing unread by now, so clearing it is silent. For "d3" below, the add and
    // the clear each publish, taking the total from 5 to 7.
    unread.clearDeviceUnreadState(QStringLiteral("d1"));
    EXPECT_EQ(spy.count(), 5);
    unread.addUnreadMessage(QStringLiteral("d3"), QStringLiteral("x"));
    unread.clearDeviceUnreadState(QStringLiteral("d3"));
    EXPECT_EQ(spy.count(), 7);
    EXPECT_TRUE(unread.getAllUnreadCounts().empty());
}
