/*
 * Builds and checks the HTTP text that opens a WebSocket, in static functions that keep no state
 * and touch no socket. A client goes through newKey(), clientRequest() and, once the answer head
 * is in, refusalOf(), with the same key in the last two. A server needs only serverAnswer(). Both
 * ends meet in acceptFor(): the server derives its proof there, and the client derives it again to
 * compare.
 */
#include "app/core/services/web_server/websocket/websocket_handshake.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace tavlimo {

namespace {

// Fixed by RFC 6455 and no secret; with any other value the accept hash would not match that of
// standard peers.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Compares whole list items instead of searching the text, so "keep-alive, Upgrade" contains
// upgrade but "upgraded" does not. The token must be passed in lower case.
bool hasToken(const QByteArray& value, const QByteArray& lowerToken)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().toLower() == lowerToken)
            return true;
    return false;
}

} // namespace

QByteArray WebSocketHandshake::acceptFor(const QByteArray& key)
{
    return QCryptographicHash::hash(key.trimmed() + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

QByteArray WebSocketHandshake::serverAnswer(const QByteArray& key)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + acceptFor(key) + "\r\n\r\n";
}

QByteArray WebSocketHandshake::newKey()
{
    QByteArray nonce(16, Qt::Uninitialized);
    // The count is in 32-bit values, 4 * 4 = 16 bytes, so it must change together with the size of
    // the nonce.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    return nonce.toBase64();
}

QByteArray WebSocketHandshake::clientRequest(const QUrl& url, const QByteArray& key)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    // The request line needs a target even when the URL has no path; a query then follows the
    // slash, as in /?a=1.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // host() returns an IPv6 literal without its brackets, and without them its colons could not
    // be told from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // -1 means that the URL names no port, so the scheme's default is left unsaid.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::optional<QString> WebSocketHandshake::refusalOf(const QByteArray& answerHead, const QByteArray& key)
{
    // The caller must pass the head up to and including its blank line, with no frame bytes after
    // it.
    if (answerHead.size() > kMaxAnswerHead || !answerHead.endsWith("\r\n\r\n"))
        return QStringLiteral("malformed handshake answer");
    // Every line, the status line included, then ends with its CR.
    QList<QByteArray> lines = answerHead.first(answerHead.size() - 2).split('\n');
    // The shortened text ends in a newline, so split() leaves an empty last item: "A\r\nB\r\n\r\n"
    // gives "A\r", "B\r" and an empty one.
    lines.removeLast();
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1."))
        return QStringLiteral("malformed handshake answer");
    if (status[1] != "101")
        return QStringLiteral("Unhandled http status code: ") + QString::fromLatin1(status[1]);
    // Connection may be spread over several lines, so its values are joined with commas into one
    // list for hasToken(). For the other two the last line wins.
    QByteArray upgrade, connection, accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (!line.endsWith('\r'))
            return QStringLiteral("malformed handshake answer");
        const qsizetype colon = line.indexOf(':');
        // Refuses an empty name (0) as well as a line without a colon (-1).
        if (colon <= 0)
            return QStringLiteral("malformed handshake answer");
        const QByteArray name = line.first(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection += value + ',';
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            return QStringLiteral("the server chose an extension or subprotocol that was not offered");
    }
    if (upgrade.toLower() != "websocket" || !hasToken(connection, "upgrade"))
        return QStringLiteral("the answer does not upgrade to WebSocket");
    // Compared with its case kept, unlike the tokens above, because case carries data in Base64.
    if (accept != acceptFor(key))
        return QStringLiteral("Sec-WebSocket-Accept does not match the key");
    return std::nullopt;
}

} // namespace tavlimo
