// The file manager's list over the real index of a temporary documents folder: what the
// transfers stored on each side, the sort keys with their direction rules, the search by name
// and kind, and deleting one file and every file of a side (nothing outside the two folders).
#include "app/features/file_manager/file_list_state.h"
#include "tests/support/screen_services_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Checks the list state through its public calls against real files written by a screen services
// fixture. SetUp() stores four received files and one sent file with set sizes and ages, then
// hands over the services. Each test calls show(), which readies the index, mounts the list and
// waits for its first scan. After that the tests change sort, search, side or content and compare
// the shown names in order. Loads and deletions finish on later turns of the event loop, so a wait
// comes before their results are read.
class FileListStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Received: sizes and ages chosen so that every key orders them differently.
        store(false, QStringLiteral("b_photo.png"), 300, 3);
        store(false, QStringLiteral("A_clip.mp4"), 100, 1);
        store(false, QStringLiteral("c_song.mp3"), 200, 2);
        store(false, QStringLiteral("d_bundle.zip"), 50, 4);
        store(true, QStringLiteral("report.pdf"), 10, 1);
        list_.setServices(fixture_.services());
    }
    // A file on one side, `hoursAgo` old.
    void store(bool sent, const QString& name, qsizetype size, int hoursAgo)
    {
        const QString path = fixture_.storeFile(sent, QStringLiteral("t_") + name, name, QByteArray(size, 'x'));
        // The age is set after the content is written, because writing would move the modification
        // time to now. ReadWrite does not truncate, so the size chosen by the caller stays. All of
        // this precedes show(), whose scan has to see the final values.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hoursAgo),
                                     QFileDevice::FileModificationTime));
    }
    // Shows the list, as the page does once the index is ready, and waits for its scan.
    void show()
    {
        // The index has to be ready before the list mounts and scans it. waitFor() runs the event
        // loop until the task ends.
        QCoro::waitFor(fixture_.fileIndex.init());
        list_.mount();
        fixture_.settle();
        waitLoaded();
    }
    // A failed ASSERT here leaves only this helper, not the calling test, so checks after a
    // time-out of 10 seconds still run.
    void waitLoaded() { ASSERT_TRUE(QTest::qWaitFor([this] { return !list_.loading(); }, 10000)); }
    QStringList names() const
    {
        QStringList shown;
        for (const FileManagerEntry& entry : list_.files()->entries())
            shown << entry.name();
        return shown;
    }
    int rowOf(const QString& name) const { return int(names().indexOf(name)); }

    test::ScreenServicesFixture fixture_;
    // Mutable lets the const helper names() call members of the list that are not const. Declared
    // after the fixture, the list is destroyed first, while the services it was given still exist.
    mutable FileListState list_;
};

TEST_F(FileListStateTest, TheListOpensNewestFirstAndEachKeyHasItsDirection)
{
    // The state counts as loading before it is mounted, so waitLoaded() cannot return ahead of the
    // first scan.
    EXPECT_TRUE(list_.loading());
    show();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("A_clip.mp4"), QStringLiteral("c_song.mp3"),
                                    QStringLiteral("b_photo.png"), QStringLiteral("d_bundle.zip")}));
    EXPECT_EQ(list_.sortLabel(), QStringLiteral("Date↓"));

    struct Choice {
        const char* key;
        bool ascending;
        QStringList order;
    };
    // The rows run in order on one list, and each starts from the state the last one left. The
    // list opens on date descending, so choosing date again flips it to ascending. A new key takes
    // its own first direction: ascending for name and type, descending for size and date. The
    // second name row is again a flip.
    const Choice choices[] = {
        {"date", true, {"d_bundle.zip", "b_photo.png", "c_song.mp3", "A_clip.mp4"}},
        {"name", true, {"A_clip.mp4", "b_photo.png", "c_song.mp3", "d_bundle.zip"}},
        {"name", false, {"d_bundle.zip", "c_song.mp3", "b_photo.png", "A_clip.mp4"}},
        {"size", false, {"b_photo.png", "c_song.mp3", "A_clip.mp4", "d_bundle.zip"}},
        // By the kinds' English names: archive, audio, image, video.
        {"type", true, {"d_bundle.zip", "c_song.mp3", "b_photo.png", "A_clip.mp4"}},
        {"date", false, {"A_clip.mp4", "c_song.mp3", "b_photo.png", "d_bundle.zip"}},
    };
    for (const Choice& choice : choices) {
        list_.chooseSort(QString::fromLatin1(choice.key));
        EXPECT_EQ(list_.sortKey(), QString::fromLatin1(choice.key));
        EXPECT_EQ(list_.ascending(), choice.ascending) << choice.key;
        EXPECT_EQ(names(), choice.order) << choice.key;
    }
}

TEST_F(FileListStateTest, SwitchingSidesReloadsAndKeepsTheSortAndTheSearch)
{
    show();
    list_.chooseSort(QStringLiteral("name"));
    list_.setSearchText(QStringLiteral("O"));
    list_.selectKind(3);
    // Text and kind are set but search() is not called. waitLoaded() tests its condition before it
    // waits, so this relies on loading() being true as soon as setSent() returns.
    list_.setSent(true);
    waitLoaded();
    EXPECT_EQ(names(), QStringList{QStringLiteral("report.pdf")}) << "a load shows the whole side";
    // The title follows the chosen side and not the number of rows: one file is listed here.
    EXPECT_EQ(list_.emptyTitle(), QStringLiteral("No sent files yet"));
    EXPECT_EQ(list_.sortKey(), QStringLiteral("name"));
    EXPECT_TRUE(list_.ascending());
    EXPECT_EQ(list_.searchText(), QStringLiteral("O"));
    EXPECT_EQ(list_.selectedKindLabel(), QStringLiteral("Document"));
}

TEST_F(FileListStateTest, SearchKeepsNameAndKindMatchesAndARefreshShowsTheWholeSideAgain)
{
    show();
    list_.setSearchText(QStringLiteral("O"));
    list_.search();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("c_song.mp3"), QStringLiteral("b_photo.png")}))
        << "lower-cased names that hold the text, newest first";

    list_.selectKind(0);
    EXPECT_EQ(list_.selectedKindLabel(), QStringLiteral("Image"));
    list_.search();
    EXPECT_EQ(names(), QStringList{QStringLiteral("b_photo.png")}) << "the stored text still applies";

    // Text and kind must both match. The text leaves only c_song.mp3 and b_photo.png, and neither
    // is of the kind at index 5.
    list_.selectKind(5);
    list_.search();
    EXPECT_TRUE(list_.empty());

    // A load drops the filter from the rows but leaves the search text in place for the next
    // search().
    list_.load();
    waitLoaded();
    EXPECT_EQ(names().size(), 4);
    EXPECT_EQ(list_.searchText(), QStringLiteral("O"));
    list_.selectKind(-1);
    EXPECT_EQ(list_.selectedKindLabel(), QStringLiteral("All"));
}

TEST_F(FileListStateTest, DeletingOneRemovesItsFileAndRowAndDeletingAllEmptiesOnlyThatSide)
{
    const QString outside = fixture_.documents.path() + QStringLiteral("/keep.txt");
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    show();
    const int row = rowOf(QStringLiteral("b_photo.png"));
    EXPECT_EQ(list_.deleteText(row), QStringLiteral("Are you sure you want to delete file \"b_photo.png\"?"));
    // 300 bytes divided by 1024 is 0.293, shown with two decimals as 0.29 KB.
    EXPECT_TRUE(list_.actionMenuMessage(row).startsWith(QStringLiteral("Size: 0.29 KB | Date: ")))
        << list_.actionMenuMessage(row).toStdString();
    // The path is read before the deletion, since the row that holds it is gone afterwards.
    const QString path = list_.entryAt(row).value(QStringLiteral("path")).toString();
    list_.deleteEntry(row);
    ASSERT_TRUE(QTest::qWaitFor([this] { return names().size() == 3; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(rowOf(QStringLiteral("b_photo.png")), -1);

    list_.deleteAll();
    ASSERT_TRUE(QTest::qWaitFor([this] { return list_.empty(); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(outside)) << "nothing outside the two folders goes";
    list_.setSent(true);
    waitLoaded();
    EXPECT_EQ(names(), QStringList{QStringLiteral("report.pdf")}) << "the other side stays";
}

} // namespace
} // namespace tavlimo
