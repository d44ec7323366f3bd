/*
 * Keeps an in-memory list of the files under two folders in step with the disk and with a JSON
 * index. init resolves the folders, creates the index if absent, loads it and scans; refreshFiles
 * repeats only the scan. The scan walks both trees on a worker and returns plain entries, which
 * are merged into files_ after the await, so the worker never touches the list. A deletion removes
 * the file, then the folders it leaves empty, then the entry, and rewrites the index. insideRoots
 * guards loading, deleting and folder removal, and answers false until the folders are resolved.
 */
#include "app/core/services/file_manager_service.h"

#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/utils/async.h"
#include "app/core/utils/json.h"
#include "app/core/utils/path_manager.h"
#include "app/core/utils/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

// Carries a scan from the worker back to the coroutine; errors are collected here so that logging
// waits until the await is over.
struct ScanResult {
    std::vector<FileManagerEntry> entries;
    QStringList errors; // "扫描目录 <folder> 失败: <error>", one per folder that failed
};

// Recurses depth first into one shared result. A folder that cannot be listed adds an error and
// returns, so its siblings are still scanned.
void scanFolder(const QString& folder, bool isSent, ScanResult& result)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable()) {
        result.errors.append(QStringLiteral("扫描目录 ") + folder + QStringLiteral(" 失败: ")
                             + (info.exists() ? QStringLiteral("permission denied") : QStringLiteral("no such folder")));
        return;
    }
    // Without NoDotAndDotDot the recursion would re-enter the folder itself and its parent. Order
    // does not matter here, since sortFiles orders a list for display.
    const QFileInfoList children = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& child : children) {
        // A link could lead the index, and later a deletion, out of the folder.
        if (child.isSymLink())
            continue;
        if (child.isDir()) {
            scanFolder(child.filePath(), isSent, result);
        } else if (child.isFile()) {
            // The fresh id lasts only if the path is new: scanAndUpdate drops this entry when the
            // path is already indexed.
            result.entries.emplace_back(uuid::v4(), child.fileName(), child.filePath(), child.size(),
                                        child.lastModified().toLocalTime(), isSent);
        }
    }
}

// Runs on the worker with strings of its own. The sent tree goes first, and the merge skips a path
// it already has, so a path found in both trees would be kept as sent.
ScanResult scanTrees(QString sent, QString received)
{
    ScanResult result;
    scanFolder(sent, true, result);
    scanFolder(received, false, result);
    return result;
}

// Makes paths comparable as text: absolute, without "..", doubled or trailing slashes, so
// "/a/b/../c/" becomes "/a/c". Links are not resolved here.
QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QCoro::Task<FileManagerService::Folders> pathManagerFolders()
{
    const PathManager& paths = PathManager::instance();
    FileManagerService::Folders folders;
    folders.documents = co_await paths.getAppDirectory();
    folders.sent = co_await paths.sentFilesDirectory();
    folders.received = co_await paths.receivedFilesDirectory();
    co_return folders;
}

} // namespace

FileManagerService::FileManagerService(FolderResolver resolveFolders) : resolveFolders_(std::move(resolveFolders)) {}

// Built on the first call and shared from then on. It starts without folders, so init must run
// before the list holds anything.
FileManagerService& FileManagerService::instance()
{
    static FileManagerService service(&pathManagerFolders);
    return service;
}

// Strictly inside: a root itself gives false, which keeps deletion and folder clean-up from taking
// the two folders away. For a root "/d/r", "/d/r/a.txt" passes and "/d/r" does not.
bool FileManagerService::insideRoots(const QString& path) const
{
    if (!folders_)
        return false;
    const QString target = clean(path);
    for (const QString& root : {folders_->sent, folders_->received})
        if (target != clean(root) && TransferPathSanitizer::isWithin(root, target))
            return true;
    return false;
}

// Errors are logged instead of thrown, so a caller learns the outcome from isInitialized(). After
// a success further calls return at once.
QCoro::Task<> FileManagerService::init()
{
    if (initialized_)
        co_return;
    try {
        // Resolved again after a failed attempt, so that a later init can succeed.
        const Folders resolved = co_await resolveFolders_();
        folders_ = resolved;
        indexFile_ = QDir(folders_->documents).filePath(kIndexFileName);
        // Only a missing index is created, so existing entries survive a restart. The 2 is the
        // byte length of "[]"; a shorter write counts as failure.
        if (!QFileInfo::exists(indexFile_)) {
            QSaveFile file(indexFile_);
            if (!file.open(QIODevice::WriteOnly) || file.write("[]") != 2 || !file.commit())
                throw std::runtime_error(("cannot create " + indexFile_ + ": " + file.errorString()).toStdString());
        }
        // Needs folders_ set, because insideRoots filters the loaded entries. Loading before the
        // scan lets known files keep their stored entries, ids included.
        loadIndex();
        co_await scanAndUpdate();
        // Set last, so an exception from any step above leaves it false and the next init starts
        // over.
        initialized_ = true;
    } catch (...) {
        logger_.warning(QStringLiteral("FileManagerService初始化失败: ") + describeException(std::current_exception()));
    }
}

// Does nothing until init has resolved the folders.
QCoro::Task<> FileManagerService::refreshFiles()
{
    co_await scanAndUpdate();
}

// All or nothing: entries gather in a local list, and one bad item discards them all and leaves
// files_ empty. The scan that follows in init then lists the files again under new ids. An empty
// index file counts as an empty list.
void FileManagerService::loadIndex()
{
    try {
        QFile file(indexFile_);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray text = file.readAll();
        std::vector<FileManagerEntry> loaded;
        if (!text.isEmpty()) {
            const std::optional<Json> document = json::parse(text);
            if (!document)
                throw std::runtime_error("the index is not JSON");
            if (!document->is_array())
                throw std::runtime_error("the index is not a list");
            for (const Json& item : *document) {
                if (!item.is_object())
                    throw std::runtime_error("an index item is not a map");
                FileManagerEntry entry = FileManagerEntry::fromJson(item);
                // Only an edited index names other places; such an entry is never listed or touched.
                if (insideRoots(entry.path()))
                    loaded.push_back(std::move(entry));
            }
        }
        files_ = std::move(loaded);
    } catch (...) {
        files_.clear();
        logger_.warning(QStringLiteral("加载文件元数据失败: ") + describeException(std::current_exception()));
    }
}

// Rewrites the whole list each time. A failure is logged and not passed on, so callers go on with
// the list in memory, and the next save writes it in full.
void FileManagerService::saveIndex()
{
    try {
        Json list = Json::array();
        for (const FileManagerEntry& entry : files_)
            list.push_back(entry.toJson());
        // Written beside and renamed over the old one: a crash mid-write leaves the old index.
        QSaveFile file(indexFile_);
        const QByteArray bytes = json::dumpUtf8(list);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (...) {
        logger_.warning(QStringLiteral("保存文件元数据失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> FileManagerService::scanAndUpdate()
{
    if (!folders_)
        co_return;
    const Folders folders = *folders_;
    // Off the event loop: a large tree would freeze the screens. (runInWorker with a capturing
    // lambda corrupted the captured strings' reference counts under g++ 12.)
    const ScanResult scanned = co_await QtConcurrent::run(&scanTrees, folders.sent, folders.received);
    for (const QString& error : scanned.errors)
        logger_.warning(error);

    // Runs after the await, so it works on the list as it is now, including deletions made during
    // the scan. Entries whose file has gone are dropped before new ones are added.
    std::erase_if(files_, [](const FileManagerEntry& entry) { return !QFileInfo(entry.path()).isFile(); });
    for (const FileManagerEntry& entry : scanned.entries) {
        // The path is a file's identity: an indexed file keeps its entry and the scanned one is
        // discarded. Each scanned entry searches the whole list, so cost grows with the product of
        // both sizes.
        const bool known = std::any_of(files_.begin(), files_.end(),
                                       [&](const FileManagerEntry& indexed) { return indexed.path() == entry.path(); });
        // The listing is as old as the scan: a file deleted meanwhile (by the file manager or
        // from outside) must not come back.
        if (!known && QFileInfo(entry.path()).isFile())
            files_.push_back(entry);
    }
    saveIndex();
}

// Returns copies in index order, so the result stays valid when a scan or deletion changes files_.
std::vector<FileManagerEntry> FileManagerService::getSentFiles() const
{
    std::vector<FileManagerEntry> result;
    std::copy_if(files_.begin(), files_.end(), std::back_inserter(result), [](const auto& f) { return f.isSent(); });
    return result;
}

std::vector<FileManagerEntry> FileManagerService::getReceivedFiles() const
{
    std::vector<FileManagerEntry> result;
    std::copy_if(files_.begin(), files_.end(), std::back_inserter(result), [](const auto& f) { return !f.isSent(); });
    return result;
}

// Picks a three-way comparison by key, then sorts once for either direction. Names compare without
// regard to case, and types by the text of their member names.
std::vector<FileManagerEntry>& FileManagerService::sortFiles(std::vector<FileManagerEntry>& files, bool ascending,
                                                             const QString& sortBy)
{
    std::function<int(const FileManagerEntry&, const FileManagerEntry&)> compare;
    if (sortBy == QLatin1String("name"))
        compare = [](const auto& a, const auto& b) { return QString::compare(a.name().toLower(), b.name().toLower()); };
    else if (sortBy == QLatin1String("size"))
        compare = [](const auto& a, const auto& b) { return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0); };
    else if (sortBy == QLatin1String("date"))
        compare = [](const auto& a, const auto& b) {
            // Milliseconds since the epoch compare instants, whatever time zone each timestamp
            // carries.
            const qint64 left = a.timestamp().toMSecsSinceEpoch();
            const qint64 right = b.timestamp().toMSecsSinceEpoch();
            return left < right ? -1 : (left > right ? 1 : 0);
        };
    else if (sortBy == QLatin1String("type"))
        compare = [](const auto& a, const auto& b) { return QString::compare(memberName(a.type()), memberName(b.type())); };
    else
        return files;
    // Equal elements must give false in both directions, as std::sort requires, hence the strict
    // tests rather than a negated result. For sizes 5 and 9 the order is -1: ascending puts 5
    // first, descending 9. Ties may end up in any order.
    std::sort(files.begin(), files.end(), [&](const FileManagerEntry& a, const FileManagerEntry& b) {
        const int order = compare(a, b);
        return ascending ? order < 0 : order > 0;
    });
    return files;
}

// A file must pass every filter given. A missing type matches all types, and a missing or empty
// query all names. Lowering both sides makes "REP" find "report.pdf".
std::vector<FileManagerEntry> FileManagerService::searchFiles(std::optional<FileType> type, bool isSent,
                                                              std::optional<QString> query) const
{
    const QString needle = query.value_or(QString()).toLower();
    std::vector<FileManagerEntry> result;
    for (const FileManagerEntry& entry : files_) {
        if (entry.isSent() != isSent)
            continue;
        if (!needle.isEmpty() && !entry.name().toLower().contains(needle))
            continue;
        if (type && entry.type() != *type)
            continue;
        result.push_back(entry);
    }
    return result;
}

// The entry is taken by value so that the coroutine owns it. A file that is already gone still
// counts as success: its entry and any empty folders are cleared as usual.
QCoro::Task<bool> FileManagerService::deleteFile(FileManagerEntry file)
{
    try {
        // The entry comes from the caller and need not be in files_, so its path is checked before
        // anything is removed.
        if (!insideRoots(file.path()))
            throw std::runtime_error(("not inside the sent or received files: " + file.path()).toStdString());
        QFile target(file.path());
        // exists() follows links and is false for a broken one, hence the second test. remove()
        // deletes the link, not its target.
        if (QFileInfo::exists(file.path()) || QFileInfo(file.path()).isSymLink()) {
            if (!target.remove())
                throw std::runtime_error(target.errorString().toStdString());
        }
        // Must follow the removal: until then the file itself keeps its folder from being empty.
        removeEmptyFolders(QFileInfo(file.path()).absolutePath());
        std::erase_if(files_, [&](const FileManagerEntry& entry) { return entry.path() == file.path(); });
        saveIndex();
        co_return true;
    } catch (...) {
        logger_.warning(QStringLiteral("删除文件失败: ") + describeException(std::current_exception()));
    }
    co_return false;
}

// The first file that cannot be removed ends the run with false. Files removed before it are gone
// from disk, while their entries stay listed until a scan drops them.
QCoro::Task<bool> FileManagerService::deleteAllFiles(bool isSent)
{
    try {
        QStringList folders;
        for (const FileManagerEntry& entry : files_) {
            if (entry.isSent() != isSent || !insideRoots(entry.path()))
                continue;
            // An entry whose file has already vanished is no error; it is erased with the others
            // below.
            if (QFileInfo::exists(entry.path())) {
                QFile target(entry.path());
                if (!target.remove())
                    throw std::runtime_error((entry.path() + ": " + target.errorString()).toStdString());
                const QString folder = QFileInfo(entry.path()).absolutePath();
                if (!folders.contains(folder))
                    folders.append(folder);
            }
        }
        // Waits until all files are gone, since a folder shared by several files is empty only
        // then.
        for (const QString& folder : folders)
            removeEmptyFolders(folder);
        std::erase_if(files_, [isSent](const FileManagerEntry& entry) { return entry.isSent() == isSent; });
        saveIndex();
        co_return true;
    } catch (...) {
        logger_.warning(QStringLiteral("删除所有文件失败: ") + describeException(std::current_exception()));
    }
    co_return false;
}

// Climbs from the given folder to its parents, removing each empty one. After the only file in
// received/a/b is deleted, b goes, then a, and the climb stops at received.
void FileManagerService::removeEmptyFolders(QString folder)
{
    try {
        // insideRoots also ends the climb at the two folders themselves.
        while (insideRoots(folder)) {
            const QFileInfo info(folder);
            if (!info.exists())
                return;
            QDir dir(folder);
            // Hidden and system entries count too, so a folder holding just a dot file is kept.
            if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                return;
            // rmdir refuses a folder that is not empty, so a file arriving after the check makes
            // this fail rather than be lost.
            if (!QDir().rmdir(folder))
                throw std::runtime_error(("cannot remove " + folder).toStdString());
            logger_.info(QStringLiteral("删除空目录: ") + folder);
            folder = info.absolutePath();
        }
    } catch (...) {
        // Errors end here, so a folder that stays behind does not turn a finished file deletion
        // into a failure.
        logger_.warning(QStringLiteral("删除空目录失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
