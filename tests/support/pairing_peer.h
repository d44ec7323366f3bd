#pragma once

// Another device pairing with a MessagingNode over the wire, as the browser client does: its own
// keys, the handshake and device description, the code the node shows (or the trust challenge
// once it is trusted), then encrypted texts. It runs on a RawWebSocketClient, so it can come
// from any loopback address.

#include "tests/support/messaging_node.h"
#include "tests/support/raw_websocket_client.h"
#include "tests/support/sodium_envelope_crypto.h"

#include <QHostAddress>
#include <QString>

namespace tavlimo::test {

class PairingPeer {
public:
    PairingPeer(MessagingNode& node, QString deviceId, const QHostAddress& local = QHostAddress::LocalHost);

    // Opens, hands over its keys and its device description; true once the node asked for the
    // code or the trust challenge.
    bool connect();
    // Answers what the node asked for; true once admitted (the node's "device_info" arrived).
    bool admit();
    bool connectAndAdmit() { return connect() && admit(); }
    void sendText(const QString& id, const QString& content);
    // The envelope of a message to the node, as the browser client seals it.
    Json envelope(const Json& inner) const;
    // The same for a plaintext that is not written from a value (one no value could hold).
    Json envelopeOf(const QString& plaintext) const;

    MessagingNode& node;
    QString deviceId;
    // False for a client that describes itself without an id: its device descriptions name none,
    // and the node gives it the id it shares with every such client ("web_device_browser").
    bool describesItself = true;
    SodiumEnvelopeCrypto keys;
    RawWebSocketClient client;
};

} // namespace tavlimo::test
