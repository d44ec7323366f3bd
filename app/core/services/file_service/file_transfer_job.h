#pragma once

#include "app/core/models/message_file_model.h"
#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/chunk_index_set.h"
#include "app/core/services/file_service/chunk_place.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// The state of one transfer in either direction. A send job has the receiving device as its
// peer; a receive job has none, but remembers the device its connection was authorised for,
// so that only that device can feed, cancel or re-announce it, and the connection it was
// announced on.
class FileTransferJob {
public:
    struct Description {
        QString transferId;
        QString fileName;
        qint64 fileSize = 0;
        // The copied file of a send, the partial file of a receive.
        QString filePath;
        qint64 chunkSize = 0;
        qint64 totalChunks = 0;
        std::optional<QString> fileHash;
        std::optional<QString> peerDeviceId;
        std::optional<QString> senderDeviceId;
        std::optional<QString> senderConnectionId;
    };

    FileTransferJob(Description description, const Clock& clock);
    FileTransferJob(const FileTransferJob&) = delete;
    FileTransferJob& operator=(const FileTransferJob&) = delete;

    // Send: opens the copied file for reading. Receive: takes over `partialFile`, the partial file
    // as its caller opened it for writing (reached without following links, never by its path
    // here), and sets it to its full length. Raises std::runtime_error.
    void init(int partialFile = -1);
    // Writes one received chunk at its place, here. Raises on a closed job, an index out of range,
    // a length other than the chunk's place requires, and a failed write (the index then counts
    // as failed).
    QCoro::Task<> writeChunk(FileChunk chunk);
    // The two halves of writeChunk around a write that runs elsewhere (a worker): where chunk
    // `index` goes, which counts as a write under way until writeEnded (raises, logged, on a
    // closed job or an index out of range); and the end of that write, `error` empty when the
    // bytes landed (the chunk then counts as received), else the chunk counts as failed and the
    // error is raised, logged.
    ChunkPlace placeOf(qint64 index);
    void writeEnded(qint64 index, const QString& error);
    // A place that was never written to (its bytes were refused first) is given up.
    void writeAbandoned() { --writesUnderWay_; }
    // A write can still be under way when its index already counts as received (a resent chunk
    // whose first copy landed first): nothing may complete the file until it is done.
    bool hasWritesUnderWay() const { return writesUnderWay_ > 0; }
    void close();

    bool isSend() const { return description_.peerDeviceId.has_value(); }
    const QString& transferId() const { return description_.transferId; }
    const QString& fileName() const { return description_.fileName; }
    qint64 fileSize() const { return description_.fileSize; }
    const QString& filePath() const { return description_.filePath; }
    qint64 chunkSize() const { return description_.chunkSize; }
    qint64 totalChunks() const { return description_.totalChunks; }
    const std::optional<QString>& fileHash() const { return description_.fileHash; }
    const std::optional<QString>& peerDeviceId() const { return description_.peerDeviceId; }
    const std::optional<QString>& senderDeviceId() const { return description_.senderDeviceId; }
    const std::optional<QString>& senderConnectionId() const { return description_.senderConnectionId; }
    ChunkGeometry geometry() const { return ChunkGeometry(description_.fileSize, description_.chunkSize); }

    ChunkIndexSet& receivedChunks() { return receivedChunks_; }
    ChunkIndexSet& inFlightChunks() { return inFlightChunks_; }
    ChunkIndexSet& failedChunks() { return failedChunks_; }
    ChunkIndexSet& pendingChunks() { return pendingChunks_; }
    ChunkIndexSet& confirmedChunks() { return confirmedChunks_; }
    const ChunkIndexSet& receivedChunks() const { return receivedChunks_; }
    const ChunkIndexSet& confirmedChunks() const { return confirmedChunks_; }

    void markChunkReceived(qint64 index);
    void markChunkFailed(qint64 index);
    bool isChunkReceived(qint64 index) const { return receivedChunks_.contains(index); }
    QList<qint64> getMissingChunks() const;
    double sendProgress() const;
    double receiveProgress() const;

    void updateActivity() { lastActivity_ = clock_.now(); }
    const QDateTime& lastActivity() const { return lastActivity_; }
    void updateSpeed();
    double currentSpeed() const { return currentSpeed_; }
    double averageSpeed() const { return averageSpeed_; }
    // Seconds left at the average speed; 0 while no speed is known.
    double remainingTime() const;

    FileMessageStatus status() const { return status_; }
    void setStatus(FileMessageStatus status) { status_ = status; }
    // Only logged: the chat message, not the job, shows what went wrong.
    void setErrorMessage(const QString& text) const;
    void cancel();
    bool isClosed() const { return closed_; }

private:
    qint64 transferredBytes() const;
    void logWriteFailure(qint64 index, const QString& error) const;

    Description description_;
    const Clock& clock_;
    QFile file_;
    bool closed_ = false;
    int writesUnderWay_ = 0;
    bool preallocated_ = false;
    QDateTime lastActivity_;
    qint64 lastSpeedBytes_ = 0;
    QDateTime lastSpeedTime_;
    QList<double> speedSamples_;
    double currentSpeed_ = 0;
    double averageSpeed_ = 0;
    ChunkIndexSet receivedChunks_;
    ChunkIndexSet inFlightChunks_;
    ChunkIndexSet failedChunks_;
    ChunkIndexSet pendingChunks_;
    ChunkIndexSet confirmedChunks_;
    FileMessageStatus status_ = FileMessageStatus::preparing;
    Logger logger_{QStringLiteral("FileTransferJob")};
};

} // namespace tavlimo
