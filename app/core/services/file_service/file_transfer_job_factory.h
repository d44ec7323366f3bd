#pragma once

#include "app/core/services/file_service/file_transfer_job.h"
#include "app/core/services/file_service/no_follow_folder.h"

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
    // A receive of what `announced` describes (its sender, size, chunk layout and names), with its
    // partial file `partialName` made afresh in `folder`; a file or link already there goes first.
    static std::shared_ptr<FileTransferJob> createReceiveJob(FileTransferJob::Description announced,
                                                             const NoFollowFolder& folder, const QString& partialName,
                                                             const Clock& clock);
    static qint64 calculateOptimalChunkSize(qint64 fileSize);
};

} // namespace tavlimo
