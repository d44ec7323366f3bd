/*
 * Plays a remote device against a MessagingNode over a real socket. connect opens a channel and
 * gets through admission, after which seal wraps application messages for the node and opened
 * decrypts the node's replies. Both directions use this client's keys together with the node's
 * public key. Sending and reading work on the newest socket, so a test that reconnects carries on
 * with the new one while the earlier ones stay open.
 */
#include "tests/support/envelope_client.h"

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/wait_until.h"

namespace tavlimo::test {

EnvelopeClient::EnvelopeClient(MessagingNode& node, QString id, QString name, bool webDevice)
    : deviceId(std::move(id)), node_(node), name_(std::move(name)), webDevice_(webDevice)
{
    // An unopened socket, so that socket() and opened() have a last element to use even before
    // connect.
    sockets_.push_back(std::make_unique<TestWebSocketClient>());
}

bool EnvelopeClient::connect()
{
    sockets_.push_back(std::make_unique<TestWebSocketClient>());
    TestWebSocketClient& channel = socket();
    const Json info{{"id", json::toStd(deviceId)}, {"name", json::toStd(name_)}, {"isWebDevice", webDevice_}};
    // The node speaks first: its handshake must be in before ours is sent.
    if (!channel.open(deviceSocketUrl(node_.port(), info)) || !channel.waitForType(QStringLiteral("handshake")))
        return false;
    channel.send(Json{{"type", "handshake"}, {"senderId", json::toStd(deviceId)},
                       {"publicKey", json::toStd(keys.publicKey())},
                       {"signingPublicKey", json::toStd(keys.crypto.getSigningPublicKey().value_or(QString()))}});
    channel.send(Json{{"type", "device_info"}, {"id", json::toStd(deviceId)}, {"name", json::toStd(name_)},
                       {"deviceType", webDevice_ ? "Web" : "Android"}, {"isWebDevice", webDevice_}});
    // The node decides which way in it offers: a code for a device it doesn't trust yet, a
    // challenge for one it does.
    if (!waitUntil([&] {
            return !channel.ofType(QStringLiteral("verification_required")).empty()
                || !channel.ofType(QStringLiteral("trust_challenge")).empty();
        }))
        return false;
    if (const auto challenge = channel.last(QStringLiteral("trust_challenge"))) {
        const QString text = *json::stringField(*challenge, "challenge");
        // The signature is over the UTF-8 bytes of the challenge exactly as received, and the text
        // is sent back with it.
        channel.send(Json{{"type", "trust_response"}, {"challenge", json::toStd(text)},
                           {"signature", json::toStd(keys.crypto.signBytes(text.toUtf8()).value_or(QString()))}});
    } else {
        const auto required = channel.last(QStringLiteral("verification_required"));
        // The code is read straight from the node in this process, where a person would read it
        // off the screen. The id ties it to the request just received.
        channel.send(Json{{"type", "verification_code"}, {"code", json::toStd(node_.shownCode())},
                           {"verificationId", json::toStd(*json::stringField(*required, "verificationId"))}});
    }
    // The node's device_info is the sign that it let this client in.
    return channel.waitForType(QStringLiteral("device_info"));
}

Json EnvelopeClient::seal(const Json& inner, std::optional<QDateTime> at) const
{
    const QDateTime stamp = at.value_or(node_.clock.now().toUTC());
    // The inner message is encrypted as JSON text; type, sender, stamp and nonce of the envelope
    // stay readable outside it.
    const auto sealed = keys.crypto.encryptMessageWithPeerKey(node_.keys->getPublicKeyPem().value_or(QString()), json::dump(inner));
    return Json{{"type", "encrypted_message"}, {"senderId", json::toStd(deviceId)},
                {"ciphertext", json::toStd(sealed->ciphertext)}, {"iv", json::toStd(sealed->iv)},
                {"signature", json::toStd(keys.crypto.signBytes(sealed->ciphertext.toUtf8()).value_or(QString()))},
                {"timestamp", json::toStd(iso_time::formatUtc(stamp))},
                {"nonce", json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe))}};
}

bool EnvelopeClient::beginFileSend(const QString& transferId)
{
    // Ten bytes in chunks of four make 4 + 4 + 2, hence three chunks.
    sendSealed(Json{{"type", "file_info"}, {"protocolVersion", "1.0"}, {"transferId", json::toStd(transferId)},
                    {"filename", "notes.txt"}, {"size", 10}, {"totalChunks", 3}, {"chunkSize", 4},
                    {"senderId", json::toStd(deviceId)}});
    if (!waitForOpened(QStringLiteral("file_info_ack")))
        return false;
    const QByteArray first("aaaa");
    const auto sealed = keys.crypto.encryptBinaryRawWithPeerKey(node_.keys->getPublicKeyPem().value_or(QString()), first);
    if (!sealed)
        return false;
    // The chunk goes as a frame of its own, not inside an encrypted_message. Its checksum is taken
    // over the plain bytes, before encryption, and the binary parts are base64 so they fit into
    // JSON.
    socket().send(Json{{"type", "encrypted_file_chunk"}, {"transferId", json::toStd(transferId)}, {"chunkIndex", 0},
                       {"checksum", json::toStd(FileChunk::calculateChunkHash(first))},
                       {"ciphertext", json::toStd(base64::encode(sealed->ciphertext))},
                       {"iv", json::toStd(base64::encode(sealed->nonce))}, {"senderId", json::toStd(deviceId)}});
    return waitForOpened(QStringLiteral("chunk_received"));
}

std::vector<Json> EnvelopeClient::opened(const QString& type) const
{
    std::vector<Json> out;
    for (const Json& envelope : sockets_.back()->ofType(QStringLiteral("encrypted_message"))) {
        const auto plain = keys.crypto.decryptMessageWithPeerKey(
            node_.keys->getPublicKeyPem().value_or(QString()), json::stringField(envelope, "ciphertext").value_or(QString()),
            json::stringField(envelope, "iv").value_or(QString()));
        // An envelope that can't be decrypted or parsed is passed over, so it shows up as a
        // missing message and not as an error.
        const auto inner = plain ? json::parse(*plain) : std::nullopt;
        if (inner && json::stringField(*inner, "type") == type)
            out.push_back(*inner);
    }
    return out;
}

bool EnvelopeClient::waitForOpened(const QString& type, int count)
{
    // The whole list is decrypted anew at each check, and count is the total on this connection,
    // not the number of new messages.
    return waitUntil([&] { return int(opened(type).size()) >= count; }, 10000);
}

} // namespace tavlimo::test
