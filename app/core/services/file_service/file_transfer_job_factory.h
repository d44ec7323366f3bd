#pragma once

#include "app/core/services/file_service/file_transfer_job.h"

#include <memory>

namespace tavlimo {

// Builds jobs with their files opened. A send job takes its geometry from the copied file; a
// receive job takes what the sender announced, which the caller has already checked.
class FileTransferJobFactory {
public:
    // Raises std::runtime_error "文件不存在" for a missing file and std::invalid_argument for an
    // empty one, before anything is opened.
    static std::shared_ptr<FileTransferJob> createSendJob(const QString& receivingDeviceId, const QString& copiedFile,
                                                          const QString& transferId, const Clock& clock);
    static std::shared_ptr<FileTransferJob> createReceiveJob(qint64 chunkSize, const QString& partialFile,
                                                             const std::optional<QString>& fileHash,
                                                             const QString& fileName, qint64 fileSize,
                                                             qint64 totalChunks, const QString& transferId,
                                                             const QString& senderDeviceId, const Clock& clock);
    static qint64 calculateOptimalChunkSize(qint64 fileSize);
};

} // namespace tavlimo
