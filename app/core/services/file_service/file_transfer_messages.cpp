/*
 * Builds the JSON messages of a file transfer from the values handed in; it keeps no state and
 * takes the time from the caller. A message starts from the common header, gets its own members
 * and closes with the sender and receiver ids. The plain messages are returned as Json, while an
 * encrypted chunk is returned as finished UTF-8 text, spliced from two small JSON objects around
 * the Base64 ciphertext, together with its checksum.
 */
#include "app/core/services/file_service/file_transfer_messages.h"

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"

namespace tavlimo::transfer_messages {

namespace {

Json header(const char* type, const QString& transferId)
{
    Json message = Json::object();
    message["type"] = type;
    message["protocolVersion"] = kProtocolVersion;
    message["transferId"] = json::toStd(transferId);
    return message;
}

void addParties(Json& message, const TransferParties& parties)
{
    message["senderId"] = json::toStd(parties.senderId);
    message["receiverId"] = json::toStd(parties.receiverId);
}

} // namespace

Json fileInfo(const TransferParties& parties, const QString& fileName, qint64 size, qint64 totalChunks,
              qint64 chunkSize, const QDateTime& now)
{
    Json message = header("file_info", parties.transferId);
    message["filename"] = json::toStd(fileName);
    message["size"] = size;
    message["totalChunks"] = totalChunks;
    message["chunkSize"] = chunkSize;
    // A send job never knows a hash of its file, so "hash" is left out.
    message["timestamp"] = json::toStd(iso_time::formatLocal(now));
    addParties(message, parties);
    return message;
}

Json fileChunkMeta(const TransferParties& parties, qint64 chunkIndex, qint64 chunkLength, qint64 offset, bool isLast,
                   const QString& checksum, qint64 nowMs)
{
    Json message = header("file_chunk_meta", parties.transferId);
    message["chunkIndex"] = chunkIndex;
    message["chunkSize"] = chunkLength;
    message["offset"] = offset;
    message["isLast"] = isLast;
    message["checksum"] = json::toStd(checksum);
    // A number of milliseconds here; the other plain messages write local time as text, and the
    // encrypted chunk writes UTC text.
    message["timestamp"] = nowMs;
    addParties(message, parties);
    return message;
}

Json transferComplete(const TransferParties& parties, const QString& fileName, qint64 totalChunks,
                      const QDateTime& now)
{
    Json message = header("transfer_complete", parties.transferId);
    message["filename"] = json::toStd(fileName);
    message["totalChunks"] = totalChunks;
    // An explicit null keeps the member present without a value, unlike in fileInfo, where it is
    // absent.
    message["hash"] = nullptr;
    message["timestamp"] = json::toStd(iso_time::formatLocal(now));
    addParties(message, parties);
    return message;
}

Json cancelTransfer(const TransferParties& parties, const QString& reason, const QDateTime& now)
{
    Json message = header("cancel_transfer", parties.transferId);
    message["reason"] = json::toStd(reason);
    message["timestamp"] = json::toStd(iso_time::formatLocal(now));
    addParties(message, parties);
    return message;
}

EncodedChunk encodeChunkInBackground(const ChunkEncodeInput& input)
{
    // Taken over the plain bytes, not the ciphertext, so it does not depend on the key or the
    // nonce.
    const QString checksum = FileChunk::calculateChunkHash(input.plainBytes);
    Json head = header("encrypted_file_chunk", input.parties.transferId);
    head["chunkIndex"] = input.chunkIndex;
    head["chunkSize"] = input.chunkSize;
    head["offset"] = input.offset;
    head["isLast"] = input.isLast;
    head["checksum"] = json::toStd(checksum);
    Json tail = Json::object();
    tail["iv"] = json::toStd(base64::encode(input.nonce));
    tail["timestamp"] = json::toStd(iso_time::formatUtc(input.builtAt));
    addParties(tail, input.parties);
    // The megabytes of ciphertext go into the text as they are: Base64 never needs escaping,
    // and a JSON writer would look at every one of its characters.
    QByteArray text = json::dumpUtf8(head);
    // Drops the head's closing brace, as mid(1) below drops the tail's opening one, so that
    // {"a":1} and {"b":2} join as {"a":1,"ciphertext":"...","b":2}. Both objects need at least one
    // member, or the commas in the literals would leave invalid JSON.
    text.chop(1);
    const QByteArray rest = json::dumpUtf8(tail).mid(1);
    static constexpr char kCipherOpen[] = ",\"ciphertext\":\"";
    static constexpr char kCipherClose[] = "\",";
    // Room for the final length is reserved once, so that the appends need not move megabytes
    // again; sizeof counts the terminating zero of each literal, hence the - 1.
    text.reserve(text.size() + qsizetype(sizeof kCipherOpen - 1) + base64::encodedLength(input.cipherBytes.size())
                 + qsizetype(sizeof kCipherClose - 1) + rest.size());
    text += kCipherOpen;
    base64::appendEncoded(text, input.cipherBytes);
    text += kCipherClose;
    text += rest;
    return EncodedChunk{std::move(text), checksum};
}

} // namespace tavlimo::transfer_messages
