/*
 * Runs the file manager service against real files in a temporary folder and compares three
 * things: the list the service holds, the JSON index it writes, and what is left on disk. The
 * fixture builds a documents folder with a sent and a received tree plus a folder outside both,
 * and hands their paths to each service through a coroutine that can also be made to fail. Tests
 * place files first and then run init(), which reads the index and scans the trees; refreshes,
 * deletions and searches follow on that state. A second service built over the same folders shares
 * nothing with the first but the disk, which is how persistence is checked. The last test leaves
 * the fixture and uses the application-wide instances.
 */
#include "app/core/services/file_manager_service.h"
#include "app/core/utils/json.h"
#include "app/core/utils/path_manager.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using namespace tavlimo;

namespace {

// Lambda coroutines with captures trip g++ 12; a plain coroutine with a parameter does not.
QCoro::Task<FileManagerService::Folders> giveFolders(FileManagerService::Folders folders, bool fail)
{
    // A throw in a coroutine body does not reach the code that calls it; the task keeps the
    // exception and rethrows it where it is awaited, so the service meets the failure at its
    // co_await.
    if (fail)
        throw std::runtime_error("documents folder unavailable");
    // Both parameters are taken by value and so live in the coroutine's own frame. The task stays
    // valid even after the lambda that started it is gone.
    co_return folders;
}

// Keeps every thread of the global pool busy until released, so that work started meanwhile
// waits in the pool's queue.
class PoolHold {
public:
    // One blocking job is needed for each thread the pool may run. With one job fewer, a free
    // thread would take up new work at once and nothing would queue.
    PoolHold() : threads_(QThreadPool::globalInstance()->maxThreadCount())
    {
        // The semaphore starts with no permits, so each job blocks in acquire() until release()
        // hands out one permit per job.
        for (int i = 0; i < threads_; ++i)
            QThreadPool::globalInstance()->start([this] { gate_.acquire(); });
    }
    // The held threads use the gate until they have left it.
    ~PoolHold()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }
    // The exchange sets the count to zero, so a second call releases nothing. With 8 threads an
    // explicit release() gives 8 permits and the one in the destructor gives 0, while a test that
    // leaves early still gets its 8 from the destructor.
    void release() { gate_.release(std::exchange(threads_, 0)); }

private:
    int threads_;
    QSemaphore gate_;
};

// Each test gets a new fixture object and with it a new temporary folder, which QTemporaryDir
// removes again at the end. No index or file carries over from one test to the next.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        documents = scratch.filePath(QStringLiteral("docs"));
        sent = documents + QStringLiteral("/send_files");
        received = documents + QStringLiteral("/receive_files");
        // This folder is a sibling of docs, so the path "docs/send_files/../../elsewhere" leads to
        // it. The test on files outside the two trees depends on that layout.
        outside = scratch.filePath(QStringLiteral("elsewhere"));
        // The documents folder gets no mkpath of its own, since it comes into being as the parent
        // of the other two.
        for (const QString& folder : {sent, received, outside})
            ASSERT_TRUE(QDir().mkpath(folder));
    }

    // Every call gives a service with an empty memory over the same folders. Calling it again
    // within a test therefore acts like a restart: whatever the new service knows, it has read
    // from disk.
    FileManagerService makeService()
    {
        const FileManagerService::Folders folders{documents, sent, received};
        // The lambda holds its own copy of the paths because the service calls it only after this
        // function has returned.
        return FileManagerService([folders] { return giveFolders(folders, false); });
    }

    // Creates missing parent folders and replaces existing content, so a second call for the same
    // path changes the file's size. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    static void write(const QString& path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // Reads the file anew on each call. A missing index and an empty one both come back as an
    // empty array, so a test that needs the index to exist has to check its content.
    QByteArray indexBytes() const
    {
        QFile file(documents + QStringLiteral("/file_metadata.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeIndex(const QByteArray& text) const
    {
        QFile file(documents + QStringLiteral("/file_metadata.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    static QStringList names(const std::vector<FileManagerEntry>& files)
    {
        QStringList result;
        for (const FileManagerEntry& file : files)
            result.append(file.name());
        return result;
    }
    // The result points into the vector that was passed in and is valid only while that vector
    // keeps its elements in place. It is null when no name matches, so callers that dereference it
    // directly rely on the file being listed.
    static const FileManagerEntry* byName(const std::vector<FileManagerEntry>& files, const QString& name)
    {
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name() == name; });
        return found == files.end() ? nullptr : &*found;
    }

    QTemporaryDir scratch;
    QString documents, sent, received, outside;
    test::LogCapture logs;
};

} // namespace

TEST_F(FileManagerTest, FirstStartCreatesTheIndexAndFillsItFromBothTrees)
{
    // The files lie at different depths: one folder down, three folders down, and directly in the
    // received root. All of them must be found, so the scan has to be recursive and must not
    // insist on a transfer folder.
    write(sent + QStringLiteral("/t1/report.pdf"), 100);
    write(received + QStringLiteral("/t2/photo.JPG"), 2048);
    write(received + QStringLiteral("/t3/deep/er/notes.md"), 5);
    write(received + QStringLiteral("/loose.zip"), 7);

    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    ASSERT_TRUE(service.isInitialized());

    EXPECT_EQ(names(service.getSentFiles()), QStringList{QStringLiteral("report.pdf")});
    // Sorted before comparing because the order in which a folder lists its files is not part of
    // what is tested.
    QStringList receivedNames = names(service.getReceivedFiles());
    receivedNames.sort();
    EXPECT_EQ(receivedNames, (QStringList{QStringLiteral("loose.zip"), QStringLiteral("notes.md"), QStringLiteral("photo.JPG")}));
    EXPECT_TRUE(service.files().front().isSent()); // sent files are scanned first

    const std::optional<Json> index = json::parse(indexBytes());
    ASSERT_TRUE(index && index->is_array());
    ASSERT_EQ(index->size(), 4u);
    // The sent tree is scanned first, so the first entry is report.pdf, and the size of 100 and
    // the path below belong to it.
    const Json& first = (*index)[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    // Compares the order of the members as well as their names. The order is not alphabetical, so
    // it holds only while the JSON type keeps members as they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "size", "timestamp", "isSent"}));
    EXPECT_TRUE(first["timestamp"].is_number_integer());
    EXPECT_EQ(first["size"], 100);
    EXPECT_EQ(first["path"], (sent + QStringLiteral("/t1/report.pdf")).toStdString());
    EXPECT_FALSE(indexBytes().contains('\n')); // written compactly
}

// With nothing to list, the index must still be written, and as an empty array, so that the next
// start finds a readable file.
TEST_F(FileManagerTest, EmptyFoldersGiveAnIndexOfBrackets)
{
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    EXPECT_EQ(indexBytes(), QByteArray("[]"));
}

TEST_F(FileManagerTest, RefreshDropsVanishedFilesAndKeepsWhatWasFirstRecorded)
{
    write(received + QStringLiteral("/t/a.txt"), 10);
    write(received + QStringLiteral("/t/b.txt"), 10);
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    // A copy and not a pointer, because the refresh below changes the list that a pointer would
    // point into.
    const FileManagerEntry before = *byName(service.files(), QStringLiteral("b.txt"));

    QFile::remove(received + QStringLiteral("/t/a.txt"));
    // The file grows from 10 to 999 bytes, yet 10 is expected afterwards: a path that is already
    // in the index keeps its first id and size and is not measured again.
    write(received + QStringLiteral("/t/b.txt"), 999);
    write(sent + QStringLiteral("/new/c.txt"), 1);
    QCoro::waitFor(service.refreshFiles());

    EXPECT_EQ(byName(service.files(), QStringLiteral("a.txt")), nullptr);
    const FileManagerEntry* after = byName(service.files(), QStringLiteral("b.txt"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->id(), before.id());
    EXPECT_EQ(after->size(), 10);
    EXPECT_NE(byName(service.files(), QStringLiteral("c.txt")), nullptr);

    // A second process reads the same ids back from the index.
    FileManagerService again = makeService();
    // Had init() given new ids to files it already knew, the comparison with the id from the first
    // service would fail.
    QCoro::waitFor(again.init());
    EXPECT_EQ(byName(again.files(), QStringLiteral("b.txt"))->id(), before.id());
}

TEST_F(FileManagerTest, AFileDeletedWhileTheScanRunsIsNotAddedBack)
{
    write(received + QStringLiteral("/t/kept.txt"), 10);
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    write(received + QStringLiteral("/t/new.txt"), 10);
    const QString doomed = sent + QStringLiteral("/u/doomed.txt");
    write(doomed, 10);

    bool done = false;
    // The lambda captures nothing and gets what it needs as parameters. They are references, so
    // the service and the flag must outlive the coroutine, which they do as locals of the test.
    auto refresh = [](FileManagerService& s, bool& finished) -> QCoro::Task<> {
        co_await s.refreshFiles();
        finished = true;
    };
    // Until the refresh waits for its worker: a listing that ends first is taken up at once,
    // before the file could go.
    PoolHold hold;
    // The coroutine runs at once up to its first wait that cannot finish. With every pool thread
    // held, that is the wait for the scan, so done must still be false on the next line.
    auto running = refresh(service, done);
    ASSERT_FALSE(done);
    hold.release();
    // The worker lists the folders and ends; only then, before the event loop takes up the
    // result, the file goes (a delete from the file manager, or from outside).
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(QFile::remove(doomed));
    // waitForDone() blocked this thread without turning its event loop, so the finished listing
    // still names the deleted file. Only here does the loop run and the refresh go on with that
    // listing.
    QCoro::waitFor(std::move(running));
    ASSERT_TRUE(done);

    EXPECT_EQ(byName(service.files(), QStringLiteral("doomed.txt")), nullptr);
    // Shows that the listing was really used. Without this check, a refresh that threw the whole
    // scan away would pass as well.
    EXPECT_NE(byName(service.files(), QStringLiteral("new.txt")), nullptr);
    EXPECT_FALSE(indexBytes().contains("doomed.txt"));
}

TEST_F(FileManagerTest, BrokenIndexLoadsEmptyAndIsRebuiltWithNewIds)
{
    write(received + QStringLiteral("/t/a.txt"), 10);
    FileManagerService first = makeService();
    QCoro::waitFor(first.init());
    const QString oldId = first.files().front().id();

    // Four ways to be unusable: an object in place of the array, an array element that is no
    // object, an entry with members missing, and text that is not JSON.
    const std::vector<QByteArray> broken = {
        R"({"id":"x"})",
        R"([1])",
        R"([{"id":"x","name":"a.txt"}])",
        "[{not json",
    };
    for (const QByteArray& text : broken) {
        writeIndex(text);
        // Without clearing, the message logged for the previous text would satisfy the check for
        // this one.
        logs.clear();
        FileManagerService service = makeService();
        QCoro::waitFor(service.init());
        EXPECT_TRUE(logs.contains(QStringLiteral("加载文件元数据失败: "))) << text.toStdString();
        ASSERT_EQ(service.files().size(), 1u) << text.toStdString();
        // The ids were only in the index, so the file found again by the scan must get another
        // one.
        EXPECT_NE(service.files().front().id(), oldId);
        EXPECT_TRUE(json::parse(indexBytes())->is_array());
    }
}

TEST_F(FileManagerTest, SortAndSearch)
{
    write(sent + QStringLiteral("/t/Zeta.mp4"), 300);
    write(sent + QStringLiteral("/t/alpha.png"), 100);
    write(sent + QStringLiteral("/t/beta.tar.gz"), 200);
    write(received + QStringLiteral("/t/alphabet.pdf"), 1);
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());

    std::vector<FileManagerEntry> files = service.getSentFiles();
    // Zeta comes last only if case is ignored; compared by character code, a capital Z sorts
    // before a small a.
    EXPECT_EQ(names(FileManagerService::sortFiles(files, true, QStringLiteral("name"))),
              (QStringList{QStringLiteral("alpha.png"), QStringLiteral("beta.tar.gz"), QStringLiteral("Zeta.mp4")}));
    EXPECT_EQ(names(FileManagerService::sortFiles(files, false, QStringLiteral("size"))),
              (QStringList{QStringLiteral("Zeta.mp4"), QStringLiteral("beta.tar.gz"), QStringLiteral("alpha.png")}));
    // This order is neither that of the names nor that of the sizes, in either direction, so it
    // can only come from the file type.
    EXPECT_EQ(names(FileManagerService::sortFiles(files, true, QStringLiteral("type"))),
              (QStringList{QStringLiteral("beta.tar.gz"), QStringLiteral("alpha.png"), QStringLiteral("Zeta.mp4")}));
    const QStringList unchanged = names(files);
    // An unknown sort key must leave the order of the input and not fall back to some other key.
    EXPECT_EQ(names(FileManagerService::sortFiles(files, true, QStringLiteral("colour"))), unchanged);

    // An empty search text and no search text both mean that names are not filtered, so all three
    // sent files come back.
    EXPECT_EQ(service.searchFiles(std::nullopt, true, QString()).size(), 3u);
    EXPECT_EQ(service.searchFiles(std::nullopt, true, std::nullopt).size(), 3u);
    EXPECT_EQ(names(service.searchFiles(std::nullopt, true, QStringLiteral("ALPH"))), QStringList{QStringLiteral("alpha.png")});
    EXPECT_EQ(names(service.searchFiles(std::nullopt, false, QStringLiteral("alph"))), QStringList{QStringLiteral("alphabet.pdf")});
    EXPECT_EQ(names(service.searchFiles(FileType::archive, true, std::nullopt)), QStringList{QStringLiteral("beta.tar.gz")});
    // The filters are joined by "and": the text matches Zeta.mp4, but that is no image, so nothing
    // is left.
    EXPECT_TRUE(service.searchFiles(FileType::image, true, QStringLiteral("zeta")).empty());
}

// After the file itself, the emptied folders go from the inside out, first inner and then t1. The
// climb ends below the sent root, which stays even when the second deletion leaves it empty.
TEST_F(FileManagerTest, DeletingTheLastFileOfATransferRemovesItsFoldersButNeverTheRoot)
{
    write(sent + QStringLiteral("/t1/inner/only.txt"), 3);
    write(sent + QStringLiteral("/t2/keep.txt"), 3);
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());

    EXPECT_TRUE(QCoro::waitFor(service.deleteFile(*byName(service.files(), QStringLiteral("only.txt")))));
    EXPECT_FALSE(QFileInfo::exists(sent + QStringLiteral("/t1")));
    EXPECT_TRUE(logs.contains(QStringLiteral("删除空目录: ") + sent + QStringLiteral("/t1/inner")));
    EXPECT_TRUE(logs.contains(QStringLiteral("删除空目录: ") + sent + QStringLiteral("/t1")));
    EXPECT_EQ(names(service.files()), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(json::parse(indexBytes())->size(), 1u);

    EXPECT_TRUE(QCoro::waitFor(service.deleteFile(*byName(service.files(), QStringLiteral("keep.txt")))));
    EXPECT_TRUE(QFileInfo(sent).isDir());
    EXPECT_FALSE(QFileInfo::exists(sent + QStringLiteral("/t2")));
}

TEST_F(FileManagerTest, DeleteAllOfOneSide)
{
    write(received + QStringLiteral("/t1/a.txt"), 3);
    write(received + QStringLiteral("/t1/b.txt"), 3);
    write(received + QStringLiteral("/t2/c.txt"), 3);
    write(sent + QStringLiteral("/t3/d.txt"), 3);
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    QFile::remove(received + QStringLiteral("/t2/c.txt")); // already gone: still leaves the index

    // The argument picks the side, false being the received one. The call reports success although
    // c.txt had already vanished, since a missing file is not counted as a failed deletion.
    EXPECT_TRUE(QCoro::waitFor(service.deleteAllFiles(false)));
    EXPECT_TRUE(service.getReceivedFiles().empty());
    EXPECT_EQ(names(service.getSentFiles()), QStringList{QStringLiteral("d.txt")});
    EXPECT_FALSE(QFileInfo::exists(received + QStringLiteral("/t1")));
    EXPECT_TRUE(QFileInfo::exists(received + QStringLiteral("/t2"))); // its file was not deleted here
    EXPECT_TRUE(QFileInfo(received).isDir());
    EXPECT_TRUE(QFileInfo::exists(sent + QStringLiteral("/t3/d.txt")));
}

TEST_F(FileManagerTest, AFileThatCannotBeDeletedLeavesTheIndexAsItWas)
{
    write(received + QStringLiteral("/t1/a.txt"), 3);
    write(received + QStringLiteral("/t1/dir/inner.txt"), 3);
    // An edited index naming a folder: removing it as a file fails.
    writeIndex(QStringLiteral(R"([{"id":"1","name":"dir","path":"%1/t1/dir","size":0,"timestamp":0,"isSent":false}])")
                   .arg(received)
                   .toUtf8());
    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    // The folder entry is dropped by the scan (it is not a file), so put it back the way a
    // screen holding an old list would pass it.
    const FileManagerEntry folderEntry(QStringLiteral("1"), QStringLiteral("dir"), received + QStringLiteral("/t1/dir"),
                                       0, QDateTime::fromMSecsSinceEpoch(0), false);
    // Taken after init(), whose scan has already rewritten the index without the folder entry. The
    // hand-written text would not be the right thing to compare with.
    const QByteArray before = indexBytes();
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(folderEntry)));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("删除文件失败: ")));
    EXPECT_EQ(indexBytes(), before);
    EXPECT_TRUE(QFileInfo::exists(received + QStringLiteral("/t1/dir/inner.txt")));
}

TEST_F(FileManagerTest, NothingOutsideTheTwoFoldersIsListedOrDeleted)
{
    const QString victim = outside + QStringLiteral("/precious.txt");
    write(victim, 5);
    write(received + QStringLiteral("/t1/a.txt"), 3);
    // A link inside the received folder that points out of it.
    ASSERT_TRUE(QFile::link(outside, received + QStringLiteral("/t1/escape")));
    // The link's own path lies inside the received folder and only its target is outside, so a
    // scan that looked at the path alone would list it.
    ASSERT_TRUE(QFile::link(victim, received + QStringLiteral("/t1/precious-link.txt")));
    // And an edited index that names the file outright.
    writeIndex(QStringLiteral(R"([{"id":"1","name":"precious.txt","path":"%1","size":5,"timestamp":0,"isSent":false},)"
                              R"({"id":"2","name":"x.txt","path":"%2/../../elsewhere/precious.txt","size":5,"timestamp":0,"isSent":true}])")
                   .arg(victim, sent)
                   .toUtf8());

    FileManagerService service = makeService();
    QCoro::waitFor(service.init());
    // The second index entry begins with the sent folder as text, but its two ".." steps lead out
    // to elsewhere. Comparing the beginning of the path would not be enough to drop it.
    EXPECT_EQ(names(service.files()), QStringList{QStringLiteral("a.txt")});

    const FileManagerEntry forged(QStringLiteral("1"), QStringLiteral("precious.txt"), victim, 5,
                                  QDateTime::fromMSecsSinceEpoch(0), false);
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(forged)));
    const FileManagerEntry throughLink(QStringLiteral("2"), QStringLiteral("precious.txt"),
                                       received + QStringLiteral("/t1/escape/precious.txt"), 5,
                                       QDateTime::fromMSecsSinceEpoch(0), false);
    // This path has no ".." and starts with the received folder; it leaves the tree only through
    // the linked folder, so links must be resolved before the deletion is decided.
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(throughLink)));
    EXPECT_TRUE(QCoro::waitFor(service.deleteAllFiles(false)));
    EXPECT_TRUE(QCoro::waitFor(service.deleteAllFiles(true)));
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo(outside).isDir());
}

// init() does not pass the failure on to its caller. It logs the reason and leaves isInitialized()
// false, so callers have to ask for the state.
TEST_F(FileManagerTest, FailedInitIsLoggedAndCanBeRetried)
{
    bool fail = true;
    const FileManagerService::Folders folders{documents, sent, received};
    // The flag is captured by reference so that the change made below reaches the second init().
    // The retry works only if the service asks for the folders again and does not remember the
    // first failure.
    FileManagerService service([&fail, folders] { return giveFolders(folders, fail); });
    QCoro::waitFor(service.init());
    EXPECT_FALSE(service.isInitialized());
    EXPECT_TRUE(logs.contains(QStringLiteral("FileManagerService初始化失败: documents folder unavailable")));
    fail = false;
    QCoro::waitFor(service.init());
    EXPECT_TRUE(service.isInitialized());
}

TEST(FileManagerServiceInstance, UsesTheApplicationFolders)
{
    // The test's private HOME stands for the user's.
    QCoro::waitFor(PathManager::instance().init());
    FileManagerService& service = FileManagerService::instance();
    QCoro::waitFor(service.init());
    ASSERT_TRUE(service.isInitialized());
    const QString documents = QCoro::waitFor(PathManager::instance().getAppDirectory());
    // The index lies directly in the documents folder beside the two trees, not inside one of
    // them, so a scan does not meet it as a file.
    EXPECT_EQ(service.indexFilePath(), QDir(documents).filePath(QStringLiteral("file_metadata.json")));
    EXPECT_TRUE(QFileInfo::exists(service.indexFilePath()));
}
