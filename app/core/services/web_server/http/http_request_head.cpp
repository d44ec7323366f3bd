/*
 * Parses and classifies the head of an HTTP/1.x request. parse() checks the raw bytes for size and
 * line ends, then takes the request line and the headers in turn, and stops at the first violation
 * with the status to answer. The other methods work on the parsed headers, relying on parse()
 * having lower-cased the names. Only upgradeRefusalStatus() needs the raw head again, because line
 * lengths are lost in parsing.
 */
#include "app/core/services/web_server/http/http_request_head.h"

namespace tavlimo {

namespace {

// Covers the characters HTTP allows in a method or header name. Space and colon are not among
// them, so "Host : a" is refused.
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool isValueChar(char c)
{
    // A plain char may be signed, which would make bytes from 0x80 up negative and fail the test;
    // as unsigned they pass.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

bool isTargetChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f;
}

std::optional<qint64> parseContentLength(const QByteArray& value)
{
    // Eighteen digits reach at most 999999999999999999, which fits a qint64, so the loop below
    // cannot overflow. Signs and spaces fail the digit test.
    if (value.isEmpty() || value.size() > 18)
        return std::nullopt;
    qint64 result = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        result = result * 10 + (c - '0');
    }
    return result;
}

HttpRequestHead::ParseResult fail(int status) { return { std::nullopt, status }; }

} // namespace

// Returns the first match when a header is repeated. The comparison is exact, so the name must be
// passed in lower case.
std::optional<QByteArray> HttpRequestHead::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return std::nullopt;
}

// Looks through comma-separated lists and through repeated headers of the same name: "Connection:
// keep-alive, Upgrade" holds the token "upgrade".
bool HttpRequestHead::hasToken(const QByteArray& lowerName, const QByteArray& lowerToken) const
{
    for (const auto& [name, value] : headers) {
        if (name != lowerName)
            continue;
        for (const QByteArray& part : value.split(','))
            if (part.trimmed().toLower() == lowerToken)
                return true;
    }
    return false;
}

// HTTP/1.0 connections are not kept open, even when the client asks for it with a keep-alive
// token.
bool HttpRequestHead::keepAlive() const { return minorVersion == 1 && !hasToken("connection", "close"); }

bool HttpRequestHead::isWebSocketUpgrade() const
{
    return method == "GET" && hasToken("upgrade", "websocket") && hasToken("connection", "upgrade")
        && header("sec-websocket-version").value_or(QByteArray()) == "13"
        && !header("sec-websocket-key").value_or(QByteArray()).isEmpty();
}

int HttpRequestHead::upgradeRefusalStatus(const QByteArray& rawHead) const
{
    for (qsizetype start = 0; start < rawHead.size();) {
        qsizetype end = rawHead.indexOf("\r\n", start);
        if (end < 0)
            end = rawHead.size();
        if (end - start > kMaxUpgradeLineSize)
            return 431;
        start = end + 2;
    }
    // Repeated Upgrade headers are joined with commas, so two lines of "websocket" become
    // "websocket,websocket" and get 400, just like a list on one line.
    QByteArray upgrade;
    for (const auto& [name, value] : headers)
        if (name == "upgrade")
            upgrade += (upgrade.isEmpty() ? "" : ",") + value;
    return upgrade.trimmed().toLower() == "websocket" ? 0 : 400;
}

HttpRequestHead::ParseResult HttpRequestHead::parse(const QByteArray& bytes)
{
    if (bytes.size() > kMaxHeadSize || !bytes.endsWith("\r\n\r\n") || bytes.contains('\0'))
        return fail(400);
    const QByteArray body = bytes.first(bytes.size() - 4);
    // Every CR must start a CRLF and every LF must end one.
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && (i + 1 >= body.size() || body[i + 1] != '\n'))
            return fail(400);
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r'))
            return fail(400);
    }
    // For "GET / HTTP/1.1", "Host: a" and the empty line, the pieces are "GET / HTTP/1.1" with its
    // CR still attached and "Host: a" without one. That is why the last piece is never chopped.
    const QList<QByteArray> lines = body.split('\n');
    HttpRequestHead head;

    QByteArray requestLine = lines.first();
    requestLine.chop(lines.size() > 1 ? 1 : 0);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || parts[1][0] != '/')
        return fail(400);
    for (char c : parts[1])
        if (!isTargetChar(c))
            return fail(400);
    // A version of the right shape but another number, such as "HTTP/2.0", gets 505; a malformed
    // one such as "HTTP/2" gets 400.
    if (parts[2] == "HTTP/1.1")
        head.minorVersion = 1;
    else if (parts[2] == "HTTP/1.0")
        head.minorVersion = 0;
    else if (parts[2].size() == 8 && parts[2].startsWith("HTTP/") && parts[2][6] == '.')
        return fail(505);
    else
        return fail(400);
    head.method = parts[0];
    head.target = parts[1];
    // Only the first "?" splits: "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    const qsizetype question = head.target.indexOf('?');
    head.path = question < 0 ? head.target : head.target.first(question);
    head.query = question < 0 ? QByteArray() : head.target.mid(question + 1);

    if (lines.size() - 1 > kMaxHeaderCount)
        return fail(400);
    bool sawContentLength = false;
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size())
            line.chop(1); // the CR of CRLF; the last line had its CRLF cut with the terminator
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with an empty name. A folded line starts with a space
        // or tab and fails here or at the token test.
        if (colon <= 0)
            return fail(400);
        const QByteArray name = line.first(colon);
        if (!isToken(name))
            return fail(400);
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (char c : value)
            if (!isValueChar(c))
                return fail(400);
        const QByteArray lower = name.toLower();
        if (lower == "transfer-encoding")
            return fail(501);
        // A second Content-Length is refused even when it repeats the same value.
        if (lower == "content-length") {
            const auto length = parseContentLength(value);
            if (sawContentLength || !length)
                return fail(400);
            sawContentLength = true;
            head.contentLength = *length;
        }
        if (lower == "host")
            ++hosts;
        head.headers.append({ lower, value });
    }
    // HTTP/1.1 needs exactly one Host header; HTTP/1.0 may leave it out.
    if (hosts > 1 || (head.minorVersion == 1 && hosts == 0))
        return fail(400);
    return { std::move(head), 0 };
}

} // namespace tavlimo
