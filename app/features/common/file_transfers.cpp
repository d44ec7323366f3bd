/*
 * Forwards the chat's file-transfer calls to the parts of one FileService and passes the transfer
 * manager's progress signal on as its own. No transfer state is kept here, only a reference, so
 * the FileService must outlive this object.
 */
#include "app/features/common/file_transfers.h"

#include "app/core/services/file_service/file_service.h"

namespace tavlimo {

EngineFileTransfers::EngineFileTransfers(FileService& engine, QObject* parent) : FileTransfers(parent), engine_(engine)
{
    connect(&engine_.transfers(), &FileTransferManager::progress, this, &FileTransfers::progress);
}

QCoro::Task<> EngineFileTransfers::sendFile(QString path, QString deviceId)
{
    // The engine's task is returned as it is, so its completion or exception reaches the caller
    // unchanged.
    return engine_.sendFile(std::move(path), std::move(deviceId));
}

void EngineFileTransfers::cancelTransfer(const QString& transferId) { engine_.transfers().cancelTransfer(transferId); }

void EngineFileTransfers::cancelPreparing(const QString& transferId, bool webDevice)
{
    if (webDevice)
        engine_.browserDownloads().cancelPreparing(transferId);
    else
        engine_.sending().cancelPreparing(transferId);
}

} // namespace tavlimo
