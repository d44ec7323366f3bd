/*
 * Takes announced files in chunk by chunk, keeps each partial file in a folder of its own under
 * the temporary directory, and moves the whole file into the received folder at the end.
 * FileTransferManager holds the jobs and their metadata; this class adds the files on disk, the
 * idle timers and a count of chunks on workers. A transfer goes through startReceivingFile, then
 * receiveFileChunk for its chunks, then completeTransfer. Leftovers are removed when the manager
 * reports a job unregistered, and by a sweep at start and on a timer. Job state changes on the
 * event loop, while large writes and cross-filesystem copies run on workers.
 */
#include "app/core/services/file_service/file_receive_storage.h"

#include "app/core/models/message_model.h"
#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/file_size_format.h"
#include "app/core/services/file_service/file_transfer_job_factory.h"
#include "app/core/services/file_service/file_transfer_manager.h"
#include "app/core/services/file_service/file_transfer_messages.h"
#include "app/core/services/file_service/no_follow_folder.h"
#include "app/core/services/file_service/receive_limit_reached.h"
#include "app/core/services/file_service/transfer_link.h"
#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/services/message_store_service.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/async.h"
#include "app/core/utils/private_paths.h"
#include "app/core/utils/path_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

namespace {

// Builds the error without raising it, so each caller writes its own throw and the compiler sees
// that the path ends there.
ArgumentError badTransferId(const QString& transferId)
{
    return ArgumentError(QStringLiteral("transferId"), QStringLiteral("形状非法，不能用作目录名"), transferId);
}

// Written over in place, never emptied first: the receive metadata is rewritten for every chunk,
// and a file system may flush a file that was truncated and written again on the spot (ext4
// does, to keep the old content or the new after a crash), which held the event loop for tens
// of milliseconds per chunk. The text only grows, so it is cut back only in the rare other case.
void writeJsonFile(const QString& path, const Json& content)
{
    QFile file(path);
    // ReadWrite creates a missing file but keeps the content of an existing one, where WriteOnly
    // alone would truncate it. The permissions matter only when the file is created.
    if (!file.open(QIODevice::ReadWrite, PrivatePaths::kFilePermissions))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray text = json::dumpUtf8(content);
    // A short write counts as a failure too, not only a negative result.
    if (file.write(text) != text.size())
        throw std::runtime_error(file.errorString().toStdString());
    // Without this cut, a new text of 480 bytes over an old one of 500 would leave 20 stale bytes
    // at the end and the file would no longer parse as JSON.
    if (file.size() > text.size() && !file.resize(text.size()))
        throw std::runtime_error(file.errorString().toStdString());
}

// The whole of `source` into `target`; 0, or the errno of the failure.
int copyAll(int source, int target)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped: of 65536 bytes with 40000 written, the next call gets 25536.
        for (ssize_t put = 0; put < got;) {
            const ssize_t written = ::write(target, buffer + put, std::size_t(got - put));
            if (written < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno, so EIO stands for it. Without this exit the loop
            // could turn forever.
            if (written <= 0)
                return written < 0 ? errno : EIO;
            put += written;
        }
    }
}

// Copies `name` of `from` to `targetName` of `to`, which a file (or link) there gives way to,
// in a worker: both ends are opened here, without following links. 0, or the errno of the failure.
QFuture<int> copyAcross(const NoFollowFolder& from, const QString& name, const NoFollowFolder& to,
                        const QString& targetName)
{
    // Opened before the target is touched: if the source cannot be opened, the file already at the
    // target stays.
    const int source = from.openFile(name, O_RDONLY);
    int target = -1;
    try {
        to.removeFile(targetName);
        // O_EXCL makes the open fail when something has taken the name since the removal, a link
        // included, so the bytes go only into a file created here.
        target = to.openFile(targetName, O_WRONLY | O_CREAT | O_EXCL);
    } catch (...) {
        ::close(source);
        throw;
    }
    // The worker gets bare descriptors and owns them from here on, closing both whatever the copy
    // gave.
    return runInWorker([source, target] {
        const int error = copyAll(source, target);
        ::close(source);
        // The target is closed in either case. A failure of close is reported only when the copy
        // itself went well, so the first error is the one that is kept.
        return ::close(target) != 0 && error == 0 ? errno : error;
    });
}

} // namespace

FileReceiveStorage::FileReceiveStorage(Collaborators c, QObject* parent)
    : QObject(parent), transfers_(c.transfers), link_(c.link), paths_(c.paths), clock_(c.clock)
{
    // Timeout, completion and cancelling all leave their cleaning to this one signal, so the timer
    // and the files need no separate removal on each of those paths.
    connect(&transfers_, &FileTransferManager::jobUnregistered, this, &FileReceiveStorage::onJobUnregistered);
}

FileReceiveStorage::~FileReceiveStorage() = default;

QString FileReceiveStorage::transfersDirectory()
{
    // The folder is ensured once and its path remembered; later calls neither touch the disk nor
    // log.
    if (!transfersDirectory_) {
        const QString path = QDir(paths_.temporaryDirectory()).filePath(kTransfersFolderName);
        PathManager::ensurePrivateFolder(path);
        transfersDirectory_ = path;
        logger_.info(QStringLiteral("传输临时目录: ") + path);
    }
    return *transfersDirectory_;
}

QCoro::Task<> FileReceiveStorage::initialize()
{
    transfersDirectory();
    // Whatever a crash or a kill left here belongs to no transfer of this run.
    cleanupTempFiles();
    // The sweep goes on while transfers run, so cleanupTempFiles has to spare what belongs to
    // registered jobs.
    cleanupTimer_ = clock_.schedule(kCleanupInterval, [this] { cleanupTempFiles(); }, true);
    logger_.info(QStringLiteral("FileTransferManager 初始化完成，使用传输策略: binary"));
    co_return;
}

QString FileReceiveStorage::metadataFilePath(const QString& transferId)
{
    // The metadata file lies beside the transfer's folder, not inside it. Removing the folder
    // therefore leaves it, and it has to be deleted on its own.
    return QDir(transfersDirectory()).filePath(transferId + kMetadataSuffix);
}

bool FileReceiveStorage::isRegistered(const QString& transferId) const
{
    return transfers_.getJobByKey(transferId) != nullptr;
}

QCoro::Task<> FileReceiveStorage::startReceivingFile(QString fileName, qint64 fileSize, qint64 chunkSize,
                                                     std::optional<QString> fileHash, qint64 totalChunks,
                                                     QString transferId, QString senderDeviceId,
                                                     QString senderConnectionId)
{
    // Comes first because the id becomes a folder name and part of a file name further down.
    if (!TransferPathSanitizer::isValidTransferId(transferId)) {
        logger_.severe(QStringLiteral("🔒 SECURITY(R9): 拒绝以非法 transferId 建立接收任务"));
        throw badTransferId(transferId);
    }
    // A running transfer keeps its job and its partial file: a second announcement must never
    // empty what has been written.
    if (isRegistered(transferId))
        throw std::logic_error("传输已存在: " + transferId.toStdString());
    // Nothing from this count to registerJob awaits, so two announcements handled on the event
    // loop cannot both take the last free place. Like the checks around it, it stands outside the
    // try: the catch below cancels whatever is registered under this id, which for a repeated
    // announcement would be the running transfer.
    refuseBeyondReceiveBounds(senderDeviceId);
    if (const auto refusal = ChunkGeometry::refusalOf(fileSize, chunkSize, totalChunks)) {
        logger_.severe(QStringLiteral("拒绝接收: ") + *refusal);
        throw std::invalid_argument(refusal->toStdString());
    }
    // From here on only the cleaned name is used, for the job, the partial file and the metadata
    // alike.
    const QString name = TransferPathSanitizer::sanitizeFileName(fileName);
    try {
        logger_.info(QStringLiteral("准备接收文件: %1 (%2)").arg(name, formatFileSize(fileSize)));
        // Created before the job, which gets this folder together with the name of its partial
        // file.
        const NoFollowFolder folder = transferFolder(transferId);
        FileTransferJob::Description announced;
        announced.transferId = transferId;
        announced.fileName = name;
        announced.fileSize = fileSize;
        announced.chunkSize = chunkSize;
        announced.totalChunks = totalChunks;
        announced.fileHash = fileHash;
        announced.senderDeviceId = senderDeviceId;
        // An empty connection id is left unset, so that the job does not carry an empty string as
        // if it were a connection.
        if (!senderConnectionId.isEmpty())
            announced.senderConnectionId = senderConnectionId;
        transfers_.registerJob(
            FileTransferJobFactory::createReceiveJob(std::move(announced), folder, name + kPartialSuffix, clock_));
        Json metadata = Json::object();
        metadata["fileName"] = json::toStd(name);
        metadata["fileSize"] = fileSize;
        metadata["chunkSize"] = chunkSize;
        metadata["totalChunks"] = totalChunks;
        metadata["startTime"] = clock_.nowMs();
        metadata["fileHash"] = json::stringOrNull(fileHash);
        metadata["receivedChunks"] = Json::array();
        // Must come before writeTransferMetadata, which reads the metadata back from the manager.
        // That first write also matters later: updateTransferMetadata does nothing when the file
        // does not exist.
        transfers_.setTransferMetadata(transferId, std::move(metadata));
        writeTransferMetadata(transferId);
        startTransferTimeout(transferId);
        emit changed();
        logger_.info(QStringLiteral("开始接收文件: %1, %2 个块").arg(name).arg(totalChunks));
    } catch (...) {
        logger_.severe(QStringLiteral("初始化文件接收失败: ") + describeException(std::current_exception()));
        // How far the start got decides the undoing: once the job is registered, the manager has
        // to cancel it; before that there is only the folder to remove.
        if (isRegistered(transferId))
            transfers_.cancelTransfer(transferId);
        else
            removeTransferFolder(transferId);
        throw;
    }
    co_return;
}

void FileReceiveStorage::refuseBeyondReceiveBounds(const QString& senderDeviceId) const
{
    // Counts receives only, and the new one is not among them yet. With a bound of 4 per sender,
    // an announcement is accepted while 3 are running and refused while 4 are. A job without a
    // sender counts towards the total only.
    int running = 0;
    int fromSender = 0;
    for (const QString& transferId : transfers_.getActiveTransfers()) {
        const auto job = transfers_.getJobByKey(transferId);
        if (!job || job->isSend())
            continue;
        ++running;
        if (job->senderDeviceId() == senderDeviceId)
            ++fromSender;
    }
    // Both bounds must have room: a sender with nothing running is still refused when the others
    // fill the total.
    if (fromSender < FileTransferConfig::kMaxRunningReceivesPerPeer && running < FileTransferConfig::kMaxRunningReceives)
        return;
    logger_.warning(QStringLiteral("🔒 SECURITY: 同时进行的接收已达上限，拒绝新的接收 (发送者: %1, 该发送者 %2 个, 共 %3 个)")
                        .arg(senderDeviceId)
                        .arg(fromSender)
                        .arg(running));
    throw ReceiveLimitReached("too many receives at once");
}

NoFollowFolder FileReceiveStorage::transferFolder(const QString& transferId)
{
    // Reached folder by folder from an opened root, not through one joined path. Mode 0700 keeps
    // the partial file to the owner.
    return NoFollowFolder::openRoot(transfersDirectory()).folder(transferId, 0700);
}

NoFollowFolder FileReceiveStorage::receivedFolder(const QString& transferId)
{
    return NoFollowFolder::openRoot(paths_.documentsDirectory())
        .folder(PathManager::kReceivedFolderName)
        .folder(transferId);
}

void FileReceiveStorage::removeTransferFolder(const QString& transferId)
{
    // The id goes into the path as it is and the removal is recursive, so the id must have passed
    // isValidTransferId; both callers see to that.
    const QString path = QDir(transfersDirectory()).filePath(transferId);
    // A link in its place goes itself; what it points to is no folder of ours.
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

void FileReceiveStorage::writeTransferMetadata(const QString& transferId)
{
    // Writes the complete metadata each time, and nothing when the manager holds none for this id.
    if (const Json* metadata = transfers_.transferMetadata(transferId))
        writeJsonFile(metadataFilePath(transferId), *metadata);
}

void FileReceiveStorage::startTransferTimeout(const QString& transferId)
{
    // One entry per transfer: starting again for the same id replaces the earlier timer.
    inactivityTimers_[transferId]
        = clock_.schedule(kInactivityCheckInterval, [this, transferId] { checkInactivity(transferId); }, true);
}

void FileReceiveStorage::checkInactivity(const QString& transferId)
{
    const auto job = transfers_.getJobByKey(transferId);
    if (!job) {
        inactivityTimers_.erase(transferId);
        return;
    }
    // With all chunks in, only completeTransfer is left. It brings no new chunk activity and may
    // copy for a long time, so the idle limit must not apply to it.
    if (job->receivedChunks().size() >= job->totalChunks()) {
        logger_.info(QStringLiteral("所有块已接收，停止超时检查: ") + transferId);
        inactivityTimers_.erase(transferId);
        return;
    }
    const qint64 idleMs = job->lastActivity().msecsTo(clock_.now());
    const FileTransferConfig& config = transfers_.config();
    const bool background = transfers_.isBackgroundMode();
    // Chosen anew at each check, so a running transfer changes its limit when the app goes to the
    // background. With limits of 30 s and 300 s, a transfer idle for 40 s fails in the foreground
    // and goes on in the background.
    const qint64 timeoutMs = (background ? config.backgroundInactivityTimeout : config.inactivityTimeout).count();
    if (idleMs < timeoutMs) {
        // Logs only idling that the foreground limit would have ended. Both sides are whole
        // seconds: 30900 ms against a limit of 30000 ms is 30 > 30, so nothing is logged yet.
        if (background && idleMs / 1000 > config.inactivityTimeout.count() / 1000)
            logger_.info(QStringLiteral("后台模式下传输空闲: %1, 已空闲 %2 秒 (阈值 %3 秒)")
                             .arg(job->fileName())
                             .arg(idleMs / 1000)
                             .arg(timeoutMs / 1000));
        return;
    }
    logger_.warning(QStringLiteral("传输超时: %1, 已空闲 %2 秒").arg(job->fileName()).arg(idleMs / 1000));
    // From here the order counts: the error, the message record and the notice to the sender are
    // dealt with while the job is still registered, and the clean-up comes last.
    job->setErrorMessage(QStringLiteral("传输超时: 超过%1秒未活动").arg(timeoutMs / 1000));
    MessageStoreService& store = transfers_.messageStore();
    if (const auto message = store.getMessageByTransferId(transferId))
        store.updateMessage(message->copyWithStatus(FileMessageStatus::failed));
    if (job->senderDeviceId())
        sendCancelTransferMessage(transferId, *job->senderDeviceId());
    inactivityTimers_.erase(transferId);
    transfers_.cleanupTransfer(transferId);
}

void FileReceiveStorage::sendCancelTransferMessage(const QString& transferId, const QString& deviceId)
{
    // Telling the sender is an extra: a failure is logged and goes no further, so checkInactivity
    // still gets to its clean-up.
    try {
        const Json message = transfer_messages::cancelTransfer(TransferParties{transferId, link_.ownDeviceId(), deviceId},
                                                               QStringLiteral("timeout"), clock_.now());
        link_.sendToDevice(deviceId, message);
        logger_.info(QStringLiteral("已发送传输取消消息: %1 → %2").arg(transferId, deviceId));
    } catch (...) {
        logger_.warning(QStringLiteral("发送传输取消消息失败: ") + describeException(std::current_exception()));
    }
}

namespace {

// Below this a chunk is made and written faster here than the hop to a worker takes.
constexpr qint64 kWorkerChunkMinBytes = 256 * 1024;

// What makeAndWrite brings back to the event loop. A worker only fills this in and leaves the job
// alone; receiveFileChunk books the result afterwards.
struct MadeAndWritten {
    // When set, nothing was written and the other two fields keep their defaults.
    std::optional<ChunkRefusal> refusal;
    // Why the write failed; empty when it landed or there was nothing to write.
    QString writeError;
    // Size of the bytes made, counted even when there was no place to write them.
    qint64 length = 0;
};

// The chunk's bytes made and, when it has a place, written there; the place is let go (its
// descriptor closed) before the result is given back.
MadeAndWritten makeAndWrite(const ChunkMaker& make, std::optional<ChunkPlace>& place)
{
    MadeChunk made = make();
    MadeAndWritten outcome;
    // A refusal is a normal result, not an exception, and leaves the place unwritten.
    if (auto* refusal = std::get_if<ChunkRefusal>(&made)) {
        outcome.refusal = std::move(*refusal);
    } else {
        const QByteArray& bytes = std::get<QByteArray>(made);
        outcome.length = bytes.size();
        if (place)
            outcome.writeError = place->write(bytes);
    }
    place.reset();
    return outcome;
}

} // namespace

// Works in three steps: on the event loop it asks the job for a place, then the bytes are made and
// written here or on a worker, then the event loop books the outcome with the job. Returns a
// refusal for the caller to handle, nullopt when the chunk was written or had been received
// before, and raises when the transfer is unknown or the chunk cannot be placed.
QCoro::Task<std::optional<ChunkRefusal>> FileReceiveStorage::receiveFileChunk(QString transferId, qint64 index,
                                                                              ChunkMaker make)
{
    const auto job = transfers_.getJobByKey(transferId);
    if (!job)
        throw std::logic_error("未找到活动的文件传输: " + transferId.toStdString());
    // Done before the chunk is judged, so refused and repeated chunks also put off the idle
    // timeout.
    job->updateActivity();
    // A repeated chunk gets no place and is not written again, yet it is still made, so a refusal
    // of it reaches the caller all the same.
    const bool alreadyReceived = job->isChunkReceived(index);
    std::optional<ChunkPlace> place;
    std::exception_ptr unplaceable;
    if (!alreadyReceived) {
        try {
            place.emplace(job->placeOf(index));
        } catch (...) {
            // Kept for later instead of raised: the chunk is made first, and if that ends in a
            // refusal, the refusal is what the caller gets, not this error.
            unplaceable = std::current_exception();
        }
    }
    // Noted now because makeAndWrite empties the place, and a refusal later needs to know whether
    // the job had given one out.
    const bool placed = place.has_value();
    const ChunkGeometry layout = job->geometry();
    MadeAndWritten outcome;
    // containsIndex comes first so that lengthOf is asked only about indexes of this file. A chunk
    // of 300 KiB goes to a worker and a last one of 10 KiB stays here. When maxConcurrentChunks
    // are already on workers, a large chunk is handled here too instead of waiting.
    if (layout.containsIndex(index) && layout.lengthOf(index) >= kWorkerChunkMinBytes
        && chunksOnWorkers_ < transfers_.config().maxConcurrentChunks) {
        ++chunksOnWorkers_;
        // Gives the slot back even if the awaited work raises. A count that stayed high would in
        // time push large chunks onto the event loop.
        const auto release = qScopeGuard([this] { --chunksOnWorkers_; });
        // Named before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
        QFuture<MadeAndWritten> working = runInWorker(
            [make = std::move(make), place = std::move(place)]() mutable { return makeAndWrite(make, place); });
        outcome = co_await working;
    } else {
        outcome = makeAndWrite(make, place);
    }
    if (outcome.refusal) {
        // The job gave out a place that will not be filled, so it is told; the index is not marked
        // failed.
        if (placed)
            job->writeAbandoned();
        co_return outcome.refusal;
    }
    try {
        if (alreadyReceived) {
            logger_.fine(QStringLiteral("块已接收，跳过: %1").arg(index));
            co_return std::nullopt;
        }
        // The bytes were accepted but had nowhere to go; the catch below marks the chunk failed
        // and passes the error on.
        if (unplaceable)
            std::rethrow_exception(unplaceable);
        // Booked before the metadata and the progress: if this raises, the index does not get into
        // receivedChunks.
        job->writeEnded(index, outcome.writeError);
        updateTransferMetadata(job->transferId(), index);
        transfers_.updateMessageProgress(job->transferId(), transfers_.getTransferProgress(job->transferId()));
        emit changed();
        logger_.fine(QStringLiteral("已写入块: %1, %2/%3, %4")
                         .arg(job->fileName())
                         .arg(index)
                         .arg(job->totalChunks() - 1)
                         .arg(formatFileSize(outcome.length)));
    } catch (...) {
        logger_.severe(QStringLiteral("接收文件块失败: ") + describeException(std::current_exception()));
        // Marks the index before raising again, so the job knows of the failure whatever the
        // caller does with the exception.
        job->markChunkFailed(index);
        throw;
    }
    co_return std::nullopt;
}

void FileReceiveStorage::updateTransferMetadata(const QString& transferId, qint64 chunkIndex)
{
    try {
        Json* metadata = transfers_.transferMetadata(transferId);
        // The transfer may have ended while its chunk was on a worker. Writing then would bring
        // back a metadata file that has already been removed, since writeJsonFile creates what is
        // missing.
        if (!isRegistered(transferId) || !metadata || !QFileInfo::exists(metadataFilePath(transferId)))
            return;
        // Indexing a missing key adds a null entry, which the next step turns into an empty array.
        Json& received = (*metadata)["receivedChunks"];
        if (!received.is_array())
            received = Json::array();
        // Each index is kept once: if 5 is already listed, the list, lastUpdated and the file all
        // stay as they are.
        if (std::find(received.begin(), received.end(), Json(chunkIndex)) == received.end()) {
            received.push_back(chunkIndex);
            (*metadata)["lastUpdated"] = clock_.nowMs();
            writeTransferMetadata(transferId);
        }
    } catch (...) {
        // The chunk itself is already written and booked, so a failure here must not reach
        // receiveFileChunk, which would mark it failed.
        logger_.warning(QStringLiteral("更新元数据失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<QString> FileReceiveStorage::completeTransfer(QString transferId)
{
    const auto job = transfers_.getJobByKey(transferId);
    if (!job)
        throw std::logic_error("未找到活动的文件传输: " + transferId.toStdString());
    try {
        const QList<qint64> missing = job->getMissingChunks();
        // Asking too early is not without effect: the exception leads to the catch below, which
        // cleans the transfer up.
        if (!missing.isEmpty()) {
            logger_.warning(QStringLiteral("文件传输不完整: %1, 缺失 %2 个块").arg(job->fileName()).arg(missing.size()));
            throw std::logic_error(QStringLiteral("文件传输不完成，缺失 %1 个块").arg(missing.size()).toStdString());
        }
        job->close();
        const QString& name = job->fileName();
        const QString partialName = name + kPartialSuffix;
        const auto partialFolder = NoFollowFolder::openRoot(transfersDirectory()).existingFolder(transferId);
        const auto partial = partialFolder ? partialFolder->entry(partialName) : std::nullopt;
        // Only a regular file will do; a folder or a link under that name counts as missing.
        if (!partial || !S_ISREG(partial->st_mode))
            throw std::logic_error("临时文件不存在: " + job->filePath().toStdString());
        if (partial->st_size != job->fileSize()) {
            logger_.severe(QStringLiteral("文件大小不匹配:\n期望大小: %1\n实际大小: %2")
                               .arg(formatFileSize(job->fileSize()), formatFileSize(partial->st_size)));
            throw std::logic_error("File size mismatch");
        }
        const NoFollowFolder target = receivedFolder(transferId);
        if (!partialFolder->moveTo(partialName, target, name)) {
            // Another filesystem: copying may take long, so it runs off the event loop.
            QFuture<int> copying = copyAcross(*partialFolder, partialName, target, name);
            // Other events are handled while this waits, so the world may have changed when it
            // goes on.
            const int error = co_await copying;
            if (error != 0) {
                // A failed copy may have left part of the file under its final name, where it
                // would look like a finished one.
                target.removeFile(name);
                throw std::runtime_error("cannot copy the received file into place: "
                                         + std::generic_category().message(error));
            }
            // Only after a copy that went well; until then the partial file is the only complete
            // one.
            partialFolder->removeFile(partialName);
        }
        const QString finalPath = target.pathOf(name);
        // Looked up anew in the target folder, so that moving and copying are held to the same
        // test of type and size.
        const auto placed = target.entry(name);
        if (!placed || !S_ISREG(placed->st_mode))
            throw std::logic_error("最终文件创建失败: " + finalPath.toStdString());
        if (placed->st_size != job->fileSize()) {
            logger_.severe(QStringLiteral("最终文件大小验证失败:\n期望大小: %1\n实际大小: %2")
                               .arg(formatFileSize(job->fileSize()), formatFileSize(placed->st_size)));
            throw std::logic_error("Final file size verification failed");
        }
        QFile::remove(metadataFilePath(transferId));
        logger_.info(QStringLiteral("文件接收完成: %1 (%2) → %3")
                         .arg(job->fileName(), formatFileSize(job->fileSize()), finalPath));
        // Has to precede cleanupTransfer: createTransferCompletedMessage does nothing for an id
        // that is no longer registered.
        createTransferCompletedMessage(transferId);
        job->setStatus(FileMessageStatus::completed);
        transfers_.cleanupTransfer(transferId);
        emit changed();
        co_return finalPath;
    } catch (...) {
        const QString error = describeException(std::current_exception());
        logger_.severe(QStringLiteral("完成文件传输失败: ") + error);
        // The error text goes onto the job before the clean-up, and the caller still gets the
        // original exception.
        job->setErrorMessage(error);
        transfers_.cleanupTransfer(transferId);
        throw;
    }
}

void FileReceiveStorage::createTransferCompletedMessage(const QString& transferId)
{
    // The file is already in place by now. An exception from the message store would land in the
    // catch of completeTransfer and turn a finished transfer into a failed one, so it ends here as
    // a warning.
    try {
        if (!isRegistered(transferId))
            return;
        MessageStoreService& store = transfers_.messageStore();
        const auto message = store.getMessageByTransferId(transferId);
        if (!message) {
            logger_.warning(QStringLiteral("未找到传输消息记录: ") + transferId);
            return;
        }
        store.updateMessage(message->copyWithStatus(FileMessageStatus::completed));
    } catch (...) {
        logger_.warning(QStringLiteral("创建传输完成消息记录失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<QString> FileReceiveStorage::getReceiveFilePath(QString transferId, QString fileName)
{
    if (!TransferPathSanitizer::isValidTransferId(transferId))
        throw badTransferId(transferId);
    // Only works out the path and does not look whether the file exists. The name is cleaned as in
    // startReceivingFile, so the name as announced leads to the one used on disk.
    const QString folder = QDir(co_await paths_.receivedFilesDirectory()).filePath(transferId);
    co_return QDir(folder).filePath(TransferPathSanitizer::sanitizeFileName(fileName));
}

void FileReceiveStorage::onJobUnregistered(const QString& transferId, bool receive)
{
    // Sends come through here too; they have no entry, and erasing a missing key does nothing.
    inactivityTimers_.erase(transferId);
    // The id is checked again because a recursive removal under that name follows.
    if (!receive || !TransferPathSanitizer::isValidTransferId(transferId))
        return;
    // This runs as a slot, and Qt does not support exceptions that leave a slot.
    try {
        // A receive that did not complete leaves nothing behind: its partial file would only
        // ever be found by the next start's clean-up.
        removeTransferFolder(transferId);
        QFile::remove(metadataFilePath(transferId));
    } catch (...) {
        logger_.warning(QStringLiteral("删除临时文件失败: ") + transferId + QStringLiteral(" - ")
                        + describeException(std::current_exception()));
    }
}

void FileReceiveStorage::cleanupTempFiles()
{
    try {
        const QDir directory(transfersDirectory());
        // Hidden and System widen the listing to dot files, broken links and special files, which
        // would otherwise stay behind unnoticed.
        const QFileInfoList entries = directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                              | QDir::System);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            const QString path = entry.filePath();
            // isDir follows links, so a link to a folder has to be ruled out by name. It falls
            // through to QFile::remove below, which deletes the link and not its target.
            if (entry.isDir() && !entry.isSymLink()) {
                // The folder of a transfer bears its id, so the name alone tells whether a job
                // still uses it.
                if (isRegistered(name))
                    continue;
                if (QDir(path).removeRecursively())
                    logger_.fine(QStringLiteral("已删除遗留传输目录: ") + path);
                else
                    logger_.warning(QStringLiteral("删除临时文件失败: ") + path);
                continue;
            }
            // With the suffix cut off, the name is the transfer id. Plain files other than the
            // metadata of a registered transfer are removed.
            if (name.endsWith(kMetadataSuffix) && isRegistered(name.chopped(kMetadataSuffix.size())))
                continue;
            if (QFile::remove(path))
                logger_.fine(QStringLiteral("已删除临时文件: ") + path);
            else
                logger_.warning(QStringLiteral("删除临时文件失败: ") + path + QStringLiteral(" - ")
                                + QStringLiteral("remove failed"));
        }
    } catch (...) {
        // Ends the sweep but not its caller: initialize goes on to set the timer, and a later
        // sweep tries again.
        logger_.warning(QStringLiteral("清理临时文件失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
