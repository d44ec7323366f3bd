#include "app/core/services/file_service/file_transfer_job_factory.h"

#include <QFileInfo>

#include <stdexcept>

namespace tavlimo {

std::shared_ptr<FileTransferJob> FileTransferJobFactory::createSendJob(const QString& receivingDeviceId,
                                                                       const QString& copiedFile,
                                                                       const QString& transferId, const Clock& clock)
{
    const QFileInfo info(copiedFile);
    if (!info.exists())
        throw std::runtime_error("文件不存在: " + copiedFile.toStdString());
    const qint64 chunkSize = calculateOptimalChunkSize(info.size());
    FileTransferJob::Description description;
    description.transferId = transferId;
    description.fileName = copiedFile.section(u'/', -1);
    description.fileSize = info.size();
    description.filePath = copiedFile;
    description.chunkSize = chunkSize;
    description.totalChunks = ChunkGeometry::chunkCount(info.size(), chunkSize);
    description.peerDeviceId = receivingDeviceId;
    auto job = std::make_shared<FileTransferJob>(std::move(description), clock);
    job->init();
    return job;
}

std::shared_ptr<FileTransferJob> FileTransferJobFactory::createReceiveJob(
    qint64 chunkSize, const QString& partialFile, const std::optional<QString>& fileHash, const QString& fileName,
    qint64 fileSize, qint64 totalChunks, const QString& transferId, const QString& senderDeviceId, const Clock& clock)
{
    FileTransferJob::Description description;
    description.transferId = transferId;
    description.fileName = fileName;
    description.fileSize = fileSize;
    description.filePath = partialFile;
    description.chunkSize = chunkSize;
    description.totalChunks = totalChunks;
    description.fileHash = fileHash;
    description.senderDeviceId = senderDeviceId;
    auto job = std::make_shared<FileTransferJob>(std::move(description), clock);
    job->init();
    return job;
}

qint64 FileTransferJobFactory::calculateOptimalChunkSize(qint64 fileSize)
{
    if (fileSize <= 0)
        throw std::invalid_argument("文件大小必须大于0");
    return ChunkGeometry::kSendChunkSize;
}

} // namespace tavlimo
