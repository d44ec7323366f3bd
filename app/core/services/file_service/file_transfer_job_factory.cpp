/*
 * Prepares a job's description and calls init() on it, so a job that is returned has its file
 * open. Whether peerDeviceId is set decides the direction: a send sets it and init() opens the
 * copied file for reading, a receive clears it and init() takes over a freshly created partial
 * file. Any failure on the way leaves as an exception and no job is returned.
 */
#include "app/core/services/file_service/file_transfer_job_factory.h"

#include <QFileInfo>

#include <fcntl.h>

#include <stdexcept>

namespace tavlimo {

std::shared_ptr<FileTransferJob> FileTransferJobFactory::createSendJob(const QString& receivingDeviceId,
                                                                       const QString& copiedFile,
                                                                       const QString& transferId, const Clock& clock)
{
    const QFileInfo info(copiedFile);
    // Tested before the size is used, since a missing file reports size 0 and would otherwise be
    // refused as an empty one.
    if (!info.exists())
        throw std::runtime_error("文件不存在: " + copiedFile.toStdString());
    const qint64 chunkSize = calculateOptimalChunkSize(info.size());
    FileTransferJob::Description description;
    description.transferId = transferId;
    // The part after the last slash: "/tmp/x/report.pdf" gives "report.pdf".
    description.fileName = copiedFile.section(u'/', -1);
    description.fileSize = info.size();
    description.filePath = copiedFile;
    description.chunkSize = chunkSize;
    description.totalChunks = ChunkGeometry::chunkCount(info.size(), chunkSize);
    // Has to be set before init(), which reads it through isSend().
    description.peerDeviceId = receivingDeviceId;
    auto job = std::make_shared<FileTransferJob>(std::move(description), clock);
    job->init();
    return job;
}

std::shared_ptr<FileTransferJob> FileTransferJobFactory::createReceiveJob(FileTransferJob::Description announced,
                                                                          const NoFollowFolder& folder,
                                                                          const QString& partialName,
                                                                          const Clock& clock)
{
    announced.filePath = folder.pathOf(partialName);
    // Whatever the caller filled in, the job must count as a receive, or init() would open the
    // path for reading and ignore the descriptor.
    announced.peerDeviceId.reset();
    // Made by us, so it carries only the modes a new file gets: nothing left behind under that
    // name (an execute bit, a link, another owner's file) survives into the received file.
    folder.removeFile(partialName);
    // With O_EXCL the open fails if something appears under the name after the removal, instead of
    // writing into it.
    const int partial = folder.openFile(partialName, O_WRONLY | O_CREAT | O_EXCL);
    auto job = std::make_shared<FileTransferJob>(std::move(announced), clock);
    job->init(partial);
    return job;
}

// The size only decides whether the file is accepted: each size above zero gets the same chunk
// size.
qint64 FileTransferJobFactory::calculateOptimalChunkSize(qint64 fileSize)
{
    if (fileSize <= 0)
        throw std::invalid_argument("文件大小必须大于0");
    return ChunkGeometry::kSendChunkSize;
}

} // namespace tavlimo
