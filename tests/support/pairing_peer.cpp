/*
 * Plays the far side of the pairing protocol over a raw WebSocket. connect() exchanges keys and
 * stops once the node asks for proof, admit() gives that proof, and sendText() then sends signed,
 * encrypted envelopes. The order matters, because admit() answers the request that connect() left
 * among the client's received messages. The shown code, the node's public key and the time are
 * read straight from the node object, so timestamps follow the node's clock, even a virtual one.
 */
#include "tests/support/pairing_peer.h"

#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/wait_until.h"

#include <QUrl>
#include <QUrlQuery>

namespace tavlimo::test {

PairingPeer::PairingPeer(MessagingNode& nodeRef, QString id, const QHostAddress& local)
    : node(nodeRef)
    , deviceId(std::move(id))
    , client(local)
{
}

bool PairingPeer::connect()
{
    Json info { { "name", "Peer" }, { "deviceType", "web" } };
    Json description { { "type", "device_info" }, { "name", "Peer" }, { "deviceType", "web" }, { "isWebDevice", true } };
    if (describesItself) {
        info["id"] = json::toStd(deviceId);
        description["id"] = json::toStd(deviceId);
    }
    const QByteArray query = "/ws?deviceInfo=" + QUrl::toPercentEncoding(json::dump(info));
    if (!client.open(node.port(), query) || !client.waitForType(QStringLiteral("handshake")))
        return false;
    // The sender id goes out here even when `describesItself` is false; just the two descriptions
    // leave it out.
    client.sendJson(Json { { "type", "handshake" }, { "senderId", json::toStd(deviceId) },
        { "publicKey", json::toStd(keys.getPublicKeyPem().value()) },
        { "signingPublicKey", json::toStd(keys.signingPublicKey()) } });
    client.sendJson(description);
    // Either request ends the wait, since which one comes depends on whether the node already
    // trusts this peer. After five seconds without one, connect() returns false.
    return waitUntil(
        [this] {
            return client.last(QStringLiteral("verification_required")) || client.last(QStringLiteral("trust_challenge"));
        },
        5000);
}

bool PairingPeer::admit()
{
    // The signature covers the UTF-8 bytes of the challenge text exactly as received, without
    // decoding it, and the text is sent back beside it.
    if (const auto challenge = client.last(QStringLiteral("trust_challenge"))) {
        const QString text = *json::stringField(*challenge, "challenge");
        client.sendJson(Json { { "type", "trust_response" }, { "challenge", json::toStd(text) },
            { "signature", json::toStd(*keys.signBytes(text.toUtf8())) } });
    } else {
        const auto required = client.last(QStringLiteral("verification_required"));
        if (!required)
            return false;
        // The verification id is echoed from the node's request, which ties the code to that
        // request.
        client.sendJson(Json { { "type", "verification_code" }, { "code", json::toStd(node.shownCode()) },
            { "verificationId", json::toStd(*json::stringField(*required, "verificationId")) } });
    }
    return client.waitForType(QStringLiteral("device_info"));
}

Json PairingPeer::envelope(const Json& inner) const { return envelopeOf(json::dump(inner)); }

// Encrypts for the node's public key, then signs the ciphertext string as it is sent, not the
// plaintext. Each call draws 16 new random bytes for the nonce, so sealing the same plaintext
// twice gives two different envelopes.
Json PairingPeer::envelopeOf(const QString& plaintext) const
{
    const auto sealed = keys.encryptMessageWithPeerKey(node.keys->getPublicKeyPem().value_or(QString()), plaintext);
    return Json { { "type", "encrypted_message" }, { "senderId", json::toStd(deviceId) },
        { "ciphertext", json::toStd(sealed->ciphertext) }, { "iv", json::toStd(sealed->iv) },
        { "signature", json::toStd(*keys.signBytes(sealed->ciphertext.toUtf8())) },
        { "timestamp", json::toStd(iso_time::formatUtc(node.clock.now())) },
        { "nonce", json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true)) } };
}

// The id is the caller's and is not checked for uniqueness: sending one id twice gives a repeated
// message in a new envelope, with its own nonce.
void PairingPeer::sendText(const QString& id, const QString& content)
{
    client.sendJson(envelope(Json { { "type", "text" }, { "id", json::toStd(id) },
        { "senderId", json::toStd(deviceId) }, { "content", json::toStd(content) },
        { "timestamp", json::toStd(iso_time::formatUtc(node.clock.now())) } }));
}

} // namespace tavlimo::test
