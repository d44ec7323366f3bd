// What the chat does with a finished file: the open routing, the information dialog, the
// three saves with their dialogs, messages and failures, over real files, and the opening with
// the default application that says when nothing opens the file.
#include "app/features/transfer/transfer_screen_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Runs the chat's file actions on real files in the fixture's folders, with fakes for the save
// dialog and the default application. A test stores a file with received, calls an action and
// reads the outcome from signals: preview and information requests for opening, alertRequested
// with a title and a text for the rest. The answers of the save dialog are queued before the
// action, and an empty queue acts as a cancelled dialog. Copies finish later on a worker, so their
// alerts have to be awaited before the target is looked at.
class ChatFileActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chat_.setServices(fixture_.services());
        chat_.setReceiverId(QStringLiteral("phone"));
        chat_.mount();
    }
    ChatFileActions& actions() { return *chat_.fileActions(); }
    // Stores size bytes of the letter a and returns the path. The content is no real image or
    // video, so the tests depend on the name and the exact size.
    QString received(const QString& name, qsizetype size)
    {
        return fixture_.storeFile(false, QStringLiteral("t1"), name, QByteArray(size, 'a'));
    }
    // Lets the copy on the worker finish.
    bool waitForAlerts(int count)
    {
        // Processes events while it waits, for up to 5 seconds. count is the total since the test
        // began and not the number of new alerts, so a second save waits for 2.
        return QTest::qWaitFor([&] { return alerts_.count() >= count; }, 5000);
    }
    std::pair<QString, QString> alert(int index) const
    {
        return {alerts_.at(index).at(0).toString(), alerts_.at(index).at(1).toString()};
    }

    // Declared before the chat and so destroyed after it, because the chat works with the services
    // of this fixture.
    test::ScreenServicesFixture fixture_;
    TransferScreenState chat_;
    // Starts listening before SetUp mounts the chat, so the counts cover the whole test.
    QSignalSpy alerts_{chat_.fileActions(), &ChatFileActions::alertRequested};
    test::DebugPrintCapture printed_;
};

TEST_F(ChatFileActionsTest, OpeningRoutesImagesVideosAndOtherFilesAndAGoneFileDoesNothing)
{
    QSignalSpy images(&actions(), &ChatFileActions::imagePreviewRequested);
    QSignalSpy videos(&actions(), &ChatFileActions::videoPreviewRequested);
    QSignalSpy infos(&actions(), &ChatFileActions::fileInfoRequested);
    // The upper-case extension still counts as an image.
    actions().openFile(received(QStringLiteral("a.PNG"), 10), QStringLiteral("a.PNG"));
    actions().openFile(received(QStringLiteral("b.mov"), 10), QStringLiteral("b.mov"));
    // A name without an extension goes to the information dialog. With 1023 bytes the size is one
    // short of a kilobyte and stays in bytes.
    const QString notes = received(QStringLiteral("notes"), 1023);
    actions().openFile(notes, QStringLiteral("notes"));
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(videos.count(), 1);
    ASSERT_EQ(infos.count(), 1);
    const QVariantMap info = infos.at(0).at(0).toMap();
    EXPECT_EQ(info.value(QStringLiteral("size")).toString(), QStringLiteral("1023 B"));
    EXPECT_EQ(info.value(QStringLiteral("type")).toString(), QStringLiteral("File Type: Other"));
    EXPECT_EQ(info.value(QStringLiteral("icon")).toString(), QStringLiteral("doc_plain"));

    // The path was good a moment ago; the action has to look at the disk at each opening.
    QFile::remove(notes);
    actions().openFile(notes, QStringLiteral("notes"));
    EXPECT_EQ(infos.count(), 1) << "a file deleted meanwhile opens nothing";

    // Asks for the details directly, without a signal. 1048576 is 1024 times 1024, the first size
    // shown in megabytes.
    const QVariantMap pdf = actions().fileInfo(received(QStringLiteral("r.pdf"), 1048576), QStringLiteral("r.pdf"));
    EXPECT_EQ(pdf.value(QStringLiteral("size")).toString(), QStringLiteral("1.0 MB"));
    EXPECT_EQ(pdf.value(QStringLiteral("type")).toString(), QStringLiteral("File Type: PDF"));
}

TEST_F(ChatFileActionsTest, SavingAnImageAsksWithTheImagesGroupCopiesAndReports)
{
    const QString image = received(QStringLiteral("shot.png"), 300);
    const QString target = fixture_.documents.path() + QStringLiteral("/saved.png");
    // Queued before the call, because the dialog takes its answer while the save runs.
    fixture_.dialogs.saveAnswers.push_back(target);
    actions().saveMedia(image);
    ASSERT_TRUE(waitForAlerts(1));
    ASSERT_EQ(fixture_.dialogs.saveRequests.size(), 1u);
    const MemoryFileDialogs::SaveRequest& request = fixture_.dialogs.saveRequests.front();
    EXPECT_EQ(request.suggestedName, QStringLiteral("shot.png"));
    ASSERT_TRUE(request.group);
    EXPECT_EQ(request.group->label, QStringLiteral("Images"));
    EXPECT_EQ(alert(0), std::make_pair(QStringLiteral("Success"), QStringLiteral("Image saved to gallery")));
    EXPECT_EQ(QFileInfo(target).size(), 300);

    // Saved onto itself, the file stays.
    fixture_.dialogs.saveAnswers.push_back(image);
    // Source and target are the same path here. A copy that first removed the target would destroy
    // the file it is about to read, so the size is checked again afterwards.
    actions().saveFile(image);
    ASSERT_TRUE(waitForAlerts(2));
    EXPECT_EQ(alert(1), std::make_pair(QStringLiteral("Success"), QStringLiteral("文件已保存")));
    EXPECT_EQ(QFileInfo(image).size(), 300);
}

TEST_F(ChatFileActionsTest, ACancelledSaveSaysNothingAMissingFileOrAFailedCopySaysWhy)
{
    const QString video = received(QStringLiteral("clip.mp4"), 10);
    // No answer is queued, so the dialog counts as cancelled.
    actions().saveMedia(video);
    // Gives a queued alert the chance to arrive, so that the zero below means silence and not an
    // early look.
    QCoreApplication::processEvents();
    ASSERT_EQ(fixture_.dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(fixture_.dialogs.saveRequests.front().group->label, QStringLiteral("Videos"));
    EXPECT_EQ(alerts_.count(), 0) << "cancelled: no alert";

    // The missing file is noticed within the call, so the alert is counted without waiting for a
    // worker.
    actions().saveImage(fixture_.documents.path() + QStringLiteral("/gone.png"));
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alert(0), std::make_pair(QStringLiteral("Error"), QStringLiteral("Image file doesn't exist or has been moved")));
    EXPECT_EQ(fixture_.dialogs.saveRequests.size(), 1u) << "a missing file is reported before any dialog";

    // The folder does not exist, so the copy itself fails after the dialog was answered.
    fixture_.dialogs.saveAnswers.push_back(fixture_.documents.path() + QStringLiteral("/no/such/folder/x.mp4"));
    actions().saveVideo(video);
    ASSERT_TRUE(waitForAlerts(2));
    EXPECT_EQ(alert(1).first, QStringLiteral("Error"));
    // Just the fixed beginning is compared; what follows gives the reason, whose wording is left
    // open.
    EXPECT_TRUE(alert(1).second.startsWith(QStringLiteral("Cannot save video to gallery: "))) << alert(1).second.toStdString();
}

TEST_F(ChatFileActionsTest, OpeningWithTheDefaultApplicationSaysWhenNothingOpensTheFile)
{
    const QString notes = received(QStringLiteral("notes.xyz"), 10);
    actions().openWithDefaultApp(notes);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture_.launcher.opened, QStringList{notes});
    EXPECT_EQ(alerts_.count(), 0) << "opened: nothing to say";

    // From here the launcher reports a failure, and its reason is appended to the fixed text of
    // the alert.
    fixture_.launcher.result = FileOpenResult{false, QStringLiteral("no application is set to open it")};
    actions().openWithDefaultApp(notes);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alert(0), std::make_pair(QStringLiteral("Open Failed"),
                                       QStringLiteral("Cannot open this file: no application is set to open it")));
}

} // namespace
} // namespace tavlimo
