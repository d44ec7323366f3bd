/*
 * Cuts HTTP/1.1 requests out of a growing byte buffer and formats the heads of responses. It does
 * no socket work: the caller appends what arrived, calls takeWireRequest until it gives nothing,
 * and writes the head and body itself.
 */
#include "tests/support/http_wire.h"

namespace tavlimo::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Leaves `buffer` untouched until head and body are both there, so the caller can simply append
// and try again. Bytes after the request stay for the next call.
std::optional<WireRequest> takeWireRequest(QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    WireRequest request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        // A value that is not a number counts as 0, and the last of several such headers wins.
        if (name == "content-length")
            contentLength = value.toLongLong();
        request.headers.push_back({name, value});
    }
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 35 and a Content-Length of 5,
    // the request is complete at 44 bytes.
    if (buffer.size() < headEnd + 4 + contentLength)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, contentLength);
    buffer.remove(0, headEnd + 4 + contentLength);
    return request;
}

QByteArray httpResponseHead(int status, const HttpHeaderList& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

} // namespace tavlimo::test
