#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tavlimo {

// Who a transfer message is about and between whom: the common members of every message the
// engine writes besides its type, version and time.
struct TransferParties {
    QString transferId;
    QString senderId;
    QString receiverId;
};

// One chunk and one ciphertext of it, carried into the worker that builds the chunk's
// "encrypted_file_chunk" text. The byte arrays are implicitly shared, so handing them over
// copies nothing.
struct ChunkEncodeInput {
    QByteArray plainBytes;
    QByteArray cipherBytes;
    QByteArray nonce;
    qint64 chunkIndex = 0;
    qint64 chunkSize = 0;
    qint64 offset = 0;
    bool isLast = false;
    TransferParties parties;
    QDateTime builtAt;
};

struct EncodedChunk {
    // UTF-8, as it goes on the wire.
    QByteArray jsonText;
    QString checksum;
};

// The messages the file-transfer engine writes to the other device, with their members in
// wire order.
namespace transfer_messages {

inline constexpr const char* kProtocolVersion = "1.0";

Json fileInfo(const TransferParties& parties, const QString& fileName, qint64 size, qint64 totalChunks,
              qint64 chunkSize, const QDateTime& now);
Json fileChunkMeta(const TransferParties& parties, qint64 chunkIndex, qint64 chunkLength, qint64 offset, bool isLast,
                   const QString& checksum, qint64 nowMs);
Json transferComplete(const TransferParties& parties, const QString& fileName, qint64 totalChunks,
                      const QDateTime& now);
Json cancelTransfer(const TransferParties& parties, const QString& reason, const QDateTime& now);

// Runs in a worker: the checksum of the plain bytes and the chunk's JSON text, ciphertext and
// nonce in standard Base64. Touches nothing shared.
EncodedChunk encodeChunkInBackground(const ChunkEncodeInput& input);

} // namespace transfer_messages
} // namespace tavlimo
