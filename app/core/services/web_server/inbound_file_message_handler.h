#pragma once
#include "app/core/models/inbound_message.h"
#include "app/core/utils/json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tavlimo {

// The file coordinator's side of the dispatch of application messages.
class InboundFileMessageHandler {
public:
    virtual ~InboundFileMessageHandler() = default;
    // `connectionId` names the connection the announcement came on (empty when it is not known).
    virtual QCoro::Task<> handleFileInfo(Json message, QString authorizedId, QString connectionId) = 0;
    virtual QCoro::Task<> handleFileChunkMeta(Json message, QString authorizedId) = 0;
    // The chunk's ciphertext stays where it came in (InboundMessage::ciphertext).
    virtual QCoro::Task<> handleEncryptedFileChunk(InboundMessage message, QString authorizedId,
                                                   std::optional<QString> presentedPublicKey) = 0;
    virtual QCoro::Task<> handleChunkReceived(Json message, QString authorizedId) = 0;
    virtual QCoro::Task<> handleTransferConfirmed(Json message, QString authorizedId) = 0;
    virtual QCoro::Task<> handleCancelTransfer(Json message, QString authorizedId) = 0;
    virtual bool controlMessageOwnershipAllows(const QString& transferId, const QString& authorizedId) const = 0;
};

} // namespace tavlimo
