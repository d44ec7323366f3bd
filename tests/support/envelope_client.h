#pragma once

// A device that connects to a MessagingNode over a real socket the way a phone or another
// copy does: it exchanges keys, gets in by the code the node shows (or by the trust challenge
// once trusted), and then speaks in sealed, signed envelopes and opens the node's.

#include "tests/support/device_keys.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/messaging_node.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tavlimo::test {

class EnvelopeClient {
public:
    // A `webDevice` describes itself as a browser, which the node sends files as downloads.
    EnvelopeClient(MessagingNode& node, QString deviceId, QString name = QStringLiteral("Phone"),
                   bool webDevice = false);

    // Opens a new connection (earlier ones stay open) and gets in; false when the node did not
    // let it in.
    bool connect();
    // `inner` sealed for the node's key and signed, as an "encrypted_message" frame, stamped
    // `at` or else the node's own now (its clock may be a virtual one).
    Json seal(const Json& inner, std::optional<QDateTime> at = std::nullopt) const;
    void sendSealed(const Json& inner) { socket().send(seal(inner)); }

    // Announces "notes.txt", ten bytes in three chunks of four, and sends the first chunk: a file
    // the node is then receiving until the rest comes. False when the node did not take it.
    bool beginFileSend(const QString& transferId);

    // The node's application messages of `type` on the newest connection, opened.
    std::vector<Json> opened(const QString& type) const;
    bool waitForOpened(const QString& type, int count = 1);

    // The newest connection.
    TestWebSocketClient& socket() { return *sockets_.back(); }
    const QString deviceId;
    DeviceKeys keys;

private:
    MessagingNode& node_;
    QString name_;
    bool webDevice_;
    std::vector<std::unique_ptr<TestWebSocketClient>> sockets_;
};

} // namespace tavlimo::test
