/*
 * Follows chat messages from creation through their copies: text messages, files ready to transfer
 * and files still being prepared. Messages are not changed in place; each step returns a copy with
 * a new status, progress or path, and the tests check what the copy takes over and what it
 * replaces. The fixture's clock is fixed, so ids and timestamps are known exactly. The JSON checks
 * cover key order, number types and which optional keys appear.
 */
#include "app/core/models/message_model.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

std::vector<std::string> keysOf(const Json& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    return keys;
}

class MessageModelTest : public ::testing::Test {
protected:
    // A fixed starting point lets the expected ids be written out in full, and the trailing 345
    // would reveal lost milliseconds.
    test::VirtualClock clock { QDateTime::fromMSecsSinceEpoch(1740821412345, Qt::LocalTime) };

    // Builds a new message at the clock's current time on each call, so a call made after
    // advancing the clock has a different id and different stamps.
    MessageModel fileMessage()
    {
        return MessageModel::createFileMessage(QStringLiteral("report.pdf"), 2048, QStringLiteral("/in/report.pdf"),
            QStringLiteral("peer"), QStringLiteral("me"), QStringLiteral("t-1"), clock);
    }
    // Takes the path of the source file, where fileMessage takes that of the file to be
    // transferred.
    MessageModel preparingMessage()
    {
        return MessageModel::createPreparingFileMessage(QStringLiteral("clip.mov"), 99, QStringLiteral("/src/clip.mov"),
            QStringLiteral("peer"), QStringLiteral("me"), QStringLiteral("t-2"), clock);
    }
    MessageModel textMessage()
    {
        return MessageModel::createTextMessage(
            QStringLiteral("hello"), QStringLiteral("peer"), QStringLiteral("me"), clock);
    }
};

} // namespace

TEST_F(MessageModelTest, TextMessageIdIsTheMillisecondsAndItsMapHasSevenKeys)
{
    const MessageModel message = textMessage();
    EXPECT_EQ(message.id(), QStringLiteral("1740821412345"));
    // The id comes from the clock alone, so two text messages made in the same millisecond share
    // it.
    EXPECT_EQ(textMessage().id(), message.id());
    EXPECT_EQ(message.status(), MessageStatus::sending);

    const Json map = message.toJson();
    EXPECT_EQ(keysOf(map),
        (std::vector<std::string> { "id", "senderId", "receiverId", "content", "type", "timestamp", "status" }));
    EXPECT_EQ(map["type"], "text");
    EXPECT_EQ(map["status"], "sending");
    // The factory takes the receiver before the sender. Both are plain strings, so only this check
    // would notice a swap.
    EXPECT_EQ(map["senderId"], "me");
    EXPECT_EQ(map["receiverId"], "peer");
    EXPECT_EQ(map["timestamp"], iso_time::formatLocal(clock.now()).toStdString());
}

TEST_F(MessageModelTest, FileMessageLeavesOutAbsentOptionalKeys)
{
    const MessageModel message = fileMessage();
    // Put together as file_, the transfer id, an underscore and the milliseconds. The file part
    // carries the same id as its message.
    EXPECT_EQ(message.id(), QStringLiteral("file_t-1_1740821412345"));
    EXPECT_EQ(message.content(), QStringLiteral("report.pdf"));
    ASSERT_TRUE(message.file());
    EXPECT_EQ(message.file()->id(), message.id());
    EXPECT_EQ(message.file()->createdAt(), clock.now());
    EXPECT_EQ(message.file()->updatedAt(), clock.now());

    const Json map = message.toJson();
    EXPECT_EQ(map["type"], "file");
    const Json& file = map["file"];
    // The source path, prepare progress, speed and remaining time are not set yet, so their keys
    // are missing instead of null.
    EXPECT_EQ(keysOf(file),
        (std::vector<std::string> {
            "id", "name", "size", "path", "createdAt", "updatedAt", "transferProgress", "transferId", "status" }));
    EXPECT_TRUE(file["size"].is_number_integer());
    EXPECT_TRUE(file["transferProgress"].is_number_float());
    EXPECT_EQ(file["status"], "transferring");
}

TEST_F(MessageModelTest, PreparingMessageCarriesSourceAndPrepareProgress)
{
    const Json file = preparingMessage().toJson()["file"];
    EXPECT_EQ(keysOf(file),
        (std::vector<std::string> { "id", "name", "size", "path", "originalPath", "createdAt", "updatedAt",
            "transferProgress", "prepareProgress", "transferId", "status" }));
    // The destination stays empty until copyWithPrepareComplete supplies it; until then only
    // originalPath points to a file.
    EXPECT_EQ(file["path"], "");
    EXPECT_EQ(file["originalPath"], "/src/clip.mov");
    // Zero must be written as 0.0: as a plain 0 the value would change its JSON type between the
    // start and later progress.
    EXPECT_TRUE(file["prepareProgress"].is_number_float());
    EXPECT_EQ(file["prepareProgress"].get<double>(), 0.0);
    EXPECT_EQ(file["status"], "preparing");
}

TEST_F(MessageModelTest, ProgressDecidesBetweenTransferringAndCompleted)
{
    // The limit is inclusive: 1.0 already completes the file, and 0.999 does not.
    const std::pair<double, FileMessageStatus> cases[] = {
        { 0.999, FileMessageStatus::transferring },
        { 1.0, FileMessageStatus::completed },
        { 1.5, FileMessageStatus::completed },
    };
    for (const auto& [progress, expected] : cases) {
        EXPECT_EQ(fileMessage().copyWithProgress(progress).file()->status(), expected) << progress;
        // Progress alone decides the status, so a message still being prepared moves straight to
        // transferring or completed.
        EXPECT_EQ(preparingMessage().copyWithProgress(progress).file()->status(), expected) << progress;
        // The value is stored as given, so 1.5 is not cut back to 1.0.
        EXPECT_EQ(fileMessage().copyWithProgress(progress).file()->transferProgress(), progress);
    }
}

TEST_F(MessageModelTest, PrepareCompleteKeepsTheSourcePath)
{
    // Starts from 0.4 so that the 1.0 checked below has to come from the completion step, which
    // also fills in the path and moves the status on to transferring.
    const MessageModel done
        = preparingMessage().copyWithPrepareProgress(0.4).copyWithPrepareComplete(QStringLiteral("/send/t-2/clip.mov"));
    const MessageFileModel& file = *done.file();
    EXPECT_EQ(file.path(), QStringLiteral("/send/t-2/clip.mov"));
    EXPECT_EQ(file.prepareProgress(), 1.0);
    EXPECT_EQ(file.status(), FileMessageStatus::transferring);
    EXPECT_EQ(file.originalPath(), QStringLiteral("/src/clip.mov"));
    EXPECT_EQ(preparingMessage().copyWithPrepareProgress(0.4).file()->prepareProgress(), 0.4);
}

TEST_F(MessageModelTest, CopiesKeepIdentityFields)
{
    const MessageModel original = fileMessage();
    // The original is made before the clock moves, so a copy that took a new stamp would differ
    // from it by three seconds.
    clock.advance(std::chrono::seconds(3));
    const MessageModel copies[] = {
        original.copyWith({ .content = QStringLiteral("x"), .status = MessageStatus::failed }),
        original.copyWithStatus(FileMessageStatus::cancelled, QStringLiteral("已取消")),
        original.copyWithProgressAndSpeed(0.5, 1000.0, 2.0),
    };
    for (const MessageModel& copy : copies) {
        EXPECT_EQ(copy.id(), original.id());
        EXPECT_EQ(copy.senderId(), original.senderId());
        EXPECT_EQ(copy.receiverId(), original.receiverId());
        EXPECT_EQ(copy.type(), original.type());
        EXPECT_EQ(copy.timestamp(), original.timestamp());
        // Copying does not touch updatedAt, which still equals the creation time even after a
        // status or progress change.
        EXPECT_EQ(copy.file()->updatedAt(), original.file()->createdAt());
    }
    EXPECT_EQ(copies[0].status(), MessageStatus::failed);
    // The optional second argument of copyWithStatus replaces the message text.
    EXPECT_EQ(copies[1].content(), QStringLiteral("已取消"));
    EXPECT_EQ(copies[1].file()->status(), FileMessageStatus::cancelled);
    EXPECT_EQ(copies[2].file()->transferSpeed(), 1000.0);
    EXPECT_EQ(copies[2].file()->remainingTime(), 2.0);
    EXPECT_EQ(copies[2].file()->status(), FileMessageStatus::transferring);
}

TEST_F(MessageModelTest, FileCopiesOfATextMessageStayWithoutFilePart)
{
    // On a message without a file part the file-related copies have nothing to change, and they
    // must not create an empty part either.
    const MessageModel text = textMessage();
    const MessageModel copies[] = {
        text.copyWithStatus(FileMessageStatus::failed),
        text.copyWithProgress(1.0),
        text.copyWithProgressAndSpeed(0.5, 10.0, 1.0),
        text.copyWithPrepareProgress(0.5),
        text.copyWithPrepareComplete(QStringLiteral("/p")),
        text.copyWith({ .content = QStringLiteral("edited") }),
    };
    for (const MessageModel& copy : copies) {
        EXPECT_FALSE(copy.file().has_value());
        EXPECT_EQ(copy.type(), MessageType::text);
        EXPECT_FALSE(copy.toJson().contains("file"));
    }
    // Passing a file to copyWith is the way to attach one to a message that had none.
    const MessageModel attached = text.copyWith({ .file = fileMessage().file() });
    EXPECT_TRUE(attached.file().has_value());
}

TEST_F(MessageModelTest, FilePartCopyKeepsEarlierOptionalValues)
{
    // The file part is copied by value because the message it comes from is a temporary that is
    // gone after this line.
    const MessageFileModel file = *fileMessage().copyWithProgressAndSpeed(0.2, 500.0, 8.0).file();
    const MessageFileModel faster = file.copyWith({ .transferSpeed = 900.0 });
    EXPECT_EQ(faster.transferSpeed(), 900.0);
    // Remaining time is kept as it was, not worked out again from the new speed: it stays 8.0
    // although the speed rises from 500 to 900.
    EXPECT_EQ(faster.remainingTime(), 8.0);
    EXPECT_EQ(faster.transferProgress(), 0.2);
    EXPECT_EQ(faster.name(), file.name());
    EXPECT_EQ(faster.transferId(), file.transferId());
    const Json map = faster.toJson();
    // Once set, speed and remaining time do appear in the map, unlike in a newly created file
    // message.
    EXPECT_EQ(map["transferSpeed"].get<double>(), 900.0);
    EXPECT_EQ(map["remainingTime"].get<double>(), 8.0);
}

TEST(MessageEnums, LogTextUsesEnumerationAndMemberName)
{
    EXPECT_EQ(logText(MessageType::folder), QStringLiteral("MessageType.folder"));
    EXPECT_EQ(logText(MessageStatus::received), QStringLiteral("MessageStatus.received"));
    EXPECT_EQ(logText(FileMessageStatus::completed), QStringLiteral("FileMessageStatus.completed"));
    // Cancelled counts as an end state although the transfer did not succeed; preparing still has
    // steps ahead of it.
    EXPECT_TRUE(isFinal(FileMessageStatus::cancelled));
    EXPECT_FALSE(isFinal(FileMessageStatus::preparing));
}
