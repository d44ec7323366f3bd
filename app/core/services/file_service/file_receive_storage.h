#pragma once

#include "app/core/services/file_service/chunk_maker.h"
#include "app/core/services/file_service/chunk_place.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/no_follow_folder.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class FileTransferManager;
class PathManager;
class TransferLink;

// Where an incoming file lives while it arrives and where it ends. A receive writes into
// "<private temporary base>/transfers/<transferId>/<name>.partial", preallocated to the full
// size, keeps "<transferId>.metadata.json" beside the transfer folders, gives up after 30 s
// without activity (90 s in the background; telling the sender), and on completion moves the
// file into "<received folder>/<transferId>/<name>". Both places are reached without following a
// symbolic link (NoFollowFolder), and only so many receives run at once (FileTransferConfig).
// A receive that ends any other way takes its partial file with it; the start-up and hourly
// clean-up remove whatever a crash left behind.
class FileReceiveStorage : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        FileTransferManager& transfers;
        TransferLink& link;
        PathManager& paths;
        Clock& clock;
    };

    static constexpr Clock::Duration kInactivityCheckInterval{10000};
    static constexpr Clock::Duration kCleanupInterval{3600 * 1000};
    static inline const QString kTransfersFolderName = QStringLiteral("transfers");
    static inline const QString kPartialSuffix = QStringLiteral(".partial");
    static inline const QString kMetadataSuffix = QStringLiteral(".metadata.json");

    explicit FileReceiveStorage(Collaborators collaborators, QObject* parent = nullptr);
    ~FileReceiveStorage() override;

    // Prepares the transfers folder, clears what earlier runs left in it and starts the hourly
    // clean-up.
    QCoro::Task<> initialize();
    // The transfers folder, created private on first use. Raises std::runtime_error.
    QString transfersDirectory();

    // Registers a receive job for a transfer announced by `senderDeviceId` on the connection
    // `senderConnectionId`. Raises ArgumentError for an id that cannot be a folder name,
    // std::logic_error when the id already has a job, ReceiveLimitReached when the sender or all
    // senders run as many receives as are taken at once, and std::invalid_argument for an
    // unsound chunk layout; nothing is created or emptied then.
    QCoro::Task<> startReceivingFile(QString fileName, qint64 fileSize, qint64 chunkSize,
                                     std::optional<QString> fileHash, qint64 totalChunks, QString transferId,
                                     QString senderDeviceId, QString senderConnectionId = {});
    // Receives chunk `index` of a transfer whose bytes `make` makes: a large chunk is made and
    // written on a worker while fewer than the window's chunks are there, anything else here
    // (the event loop then reads no further frame until the chunk is done, which bounds what a
    // sender faster than the disk makes us hold). A chunk already written is made (its refusal
    // still counts) but not written again. Gives the maker's refusal, with nothing written;
    // nullopt once the chunk is in. Raises, with the chunk counted as failed, when it cannot be
    // written.
    QCoro::Task<std::optional<ChunkRefusal>> receiveFileChunk(QString transferId, qint64 index, ChunkMaker make);
    // Chunks being made and written on workers right now.
    int chunksOnWorkers() const { return chunksOnWorkers_; }
    // Moves the finished file into place and ends the job, successfully or not; gives the path.
    QCoro::Task<QString> completeTransfer(QString transferId);
    QCoro::Task<QString> getReceiveFilePath(QString transferId, QString fileName);
    void cleanupTempFiles();

signals:
    void changed();

private:
    void startTransferTimeout(const QString& transferId);
    void checkInactivity(const QString& transferId);
    void sendCancelTransferMessage(const QString& transferId, const QString& deviceId);
    void writeTransferMetadata(const QString& transferId);
    void updateTransferMetadata(const QString& transferId, qint64 chunkIndex);
    void createTransferCompletedMessage(const QString& transferId);
    void onJobUnregistered(const QString& transferId, bool receive);
    QString metadataFilePath(const QString& transferId);
    bool isRegistered(const QString& transferId) const;
    // Raises ReceiveLimitReached when another receive from `senderDeviceId` would pass a bound.
    void refuseBeyondReceiveBounds(const QString& senderDeviceId) const;
    // <transfers>/<transferId> and <received folder>/<transferId>, made when missing.
    NoFollowFolder transferFolder(const QString& transferId);
    NoFollowFolder receivedFolder(const QString& transferId);
    void removeTransferFolder(const QString& transferId);

    FileTransferManager& transfers_;
    TransferLink& link_;
    PathManager& paths_;
    Clock& clock_;
    std::optional<QString> transfersDirectory_;
    std::map<QString, std::unique_ptr<ClockTimer>> inactivityTimers_;
    std::unique_ptr<ClockTimer> cleanupTimer_;
    int chunksOnWorkers_ = 0;
    Logger logger_{QStringLiteral("FileTransferManager")};
};

} // namespace tavlimo
