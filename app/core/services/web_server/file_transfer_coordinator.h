#pragma once

#include "app/core/services/web_server/inbound_file_message_handler.h"
#include "app/core/services/web_server/recent_completions.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

class FileService;
class FileTransferJob;
class MessageStoreService;

enum class TransferOwnershipDecision { allow, denyPeerMismatch, unknownAllow };

// The LAN server's handler of every file-transfer message on an admitted connection. As the
// receiver it accepts announced transfers, checks, stores and confirms each chunk (encrypted or
// as a binary frame) and completes the transfer; as the sender it hands the receiver's verdicts
// to the send loop. Everything is attributed to the device the connection was authorised for,
// never to the sender a message claims, and only a transfer's own peer may feed or steer it.
class FileTransferCoordinator final : public InboundFileMessageHandler {
public:
    struct Collaborators {
        FileService& files;
        MessageStoreService& messageStore;
        // This server's device id ("unknown_server_device" until it is loaded).
        std::function<QString()> serverDeviceId;
        // Encrypted sending to a device; the result is not looked at.
        std::function<bool(const QString& deviceId, const Json& message)> send;
        Clock& clock;
        std::function<void(qint64 size, std::optional<QString> extension)> trackReceiveFile = {};
    };

    static constexpr qint64 kSupportedChunkSize = 1048576;

    explicit FileTransferCoordinator(Collaborators collaborators);

    QCoro::Task<> handleFileInfo(Json message, QString authorizedId, QString connectionId) override;
    QCoro::Task<> handleFileChunkMeta(Json message, QString authorizedId) override;
    QCoro::Task<> handleEncryptedFileChunk(InboundMessage chunk, QString authorizedId,
                                           std::optional<QString> presentedPublicKey) override;
    QCoro::Task<> handleChunkReceived(Json message, QString authorizedId) override;
    QCoro::Task<> handleTransferConfirmed(Json message, QString authorizedId) override;
    QCoro::Task<> handleCancelTransfer(Json message, QString authorizedId) override;
    bool controlMessageOwnershipAllows(const QString& transferId, const QString& authorizedId) const override;

    // One binary chunk frame of a connection authorised for `authorizedId`: frames carry no
    // identity of their own, so the connection's is the only one they can have.
    QCoro::Task<> handleFileChunkBinaryData(QByteArray frame, QString authorizedId);
    // The connection `connectionId`, mapped to `deviceId`, closed: the device's send jobs end, and
    // so do the receives this connection announced for the shared browser id. That id stands for
    // every connection that named no device of its own, so only the connection tells whose
    // receive it is; receives of a real device outlive one of its connections.
    void cancelActiveTransfersForConnection(const QString& connectionId, const QString& deviceId);

    static QString resolveAttributedSenderId(const std::optional<QString>& authorizedId, const QString& claimedId);
    static TransferOwnershipDecision resolveTransferOwnership(const std::optional<QString>& authorizedId,
                                                              const std::optional<QString>& peerId);

private:
    enum class ChunkRoad { encrypted, binary };

    std::optional<QString> transferPeer(const QString& transferId, bool consultMessageStore) const;
    bool ownershipAllows(const QString& label, const QString& transferId, const QString& authorizedId,
                         bool consultMessageStore = true) const;
    // The receive job that `sender` announced under `transferId`; null (logged) when the id has
    // no job or belongs to another device's transfer or to a send.
    std::shared_ptr<FileTransferJob> receiveJobFrom(const QString& transferId, const QString& sender,
                                                    const QString& label) const;
    QCoro::Task<> checkTransferCompletion(QString transferId, QString peer, ChunkRoad road);
    // A chunk that does not open under the connection's key: logged and refused.
    void undecryptable(const QString& transferId, qint64 chunkIndex, const QString& sender);
    void confirmLateChunk(const QString& transferId, qint64 chunkIndex, const QString& recipient, ChunkRoad road);
    void sendFileInfoAck(const QString& transferId, const QString& recipient, bool accepted);
    void sendChunkConfirmation(const QString& transferId, qint64 chunkIndex, const QString& recipient, bool match,
                               const QString& errorText = {});
    void sendTransferConfirmed(const QString& transferId, const QString& recipient, bool success,
                               const QString& pathOrError, ChunkRoad road, bool withPath = true);
    Json replyHeader(const char* type, const QString& transferId) const;
    void addRouting(Json& reply, const QString& recipient) const;

    FileService& files_;
    MessageStoreService& messageStore_;
    std::function<QString()> serverDeviceId_;
    std::function<bool(const QString&, const Json&)> send_;
    Clock& clock_;
    std::function<void(qint64, std::optional<QString>)> trackReceiveFile_;
    QSet<QString> completing_;
    RecentCompletions recentCompletions_;
    Logger logger_{QStringLiteral("FileTransferCoordinator")};
};

} // namespace tavlimo
