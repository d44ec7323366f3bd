#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavlimo {

// The opening handshake of RFC 6455 on both ends: the server's 101 answer to an upgrade the
// HTTP gate has already judged, and the client's request with the checks of the answer.
// Neither end offers or accepts extensions or subprotocols.
class WebSocketHandshake {
public:
    // Sec-WebSocket-Accept for a Sec-WebSocket-Key.
    static QByteArray acceptFor(const QByteArray& key);
    static QByteArray serverAnswer(const QByteArray& key);

    // A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
    static QByteArray newKey();
    static QByteArray clientRequest(const QUrl& url, const QByteArray& key);
    // Why the head of a server's answer does not open the connection, or none when it does.
    static std::optional<QString> refusalOf(const QByteArray& answerHead, const QByteArray& key);

    // A server's answer head longer than this is refused.
    static constexpr qsizetype kMaxAnswerHead = 16 * 1024;
};

} // namespace tavlimo
