#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace tavlimo {

// The head of one HTTP/1.x request, read strictly: CRLF line ends only, no NUL, no folded or
// space-separated header names, one Content-Length, no Transfer-Encoding. What a lenient parser
// would guess at is refused, because the same bytes then reach a proxy or a browser with
// another meaning (request smuggling).
struct HttpRequestHead {
    QByteArray method;
    QByteArray target; // as sent
    QByteArray path; // the target before "?", not percent-decoded
    QByteArray query; // after "?", not percent-decoded
    int minorVersion = 1;
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased, values trimmed
    qint64 contentLength = 0;

    std::optional<QByteArray> header(const QByteArray& lowerName) const;
    bool hasToken(const QByteArray& lowerName, const QByteArray& lowerToken) const;
    bool keepAlive() const;
    // RFC 6455: a GET asking for the upgrade with version 13 and a key.
    bool isWebSocketUpgrade() const;
    // An upgrade with a line longer than kMaxUpgradeLineSize or with more than the one token in
    // Upgrade is refused with the status any other refused request gets (431 or 400); 0 when
    // it may go on to the WebSocket layer.
    int upgradeRefusalStatus(const QByteArray& rawHead) const;

    struct ParseResult;

    static constexpr qsizetype kMaxHeadSize = 16 * 1024;
    static constexpr int kMaxHeaderCount = 100;
    static constexpr qsizetype kMaxUpgradeLineSize = 8190; // without its CRLF

    // `bytes` is the head up to and including its terminating empty line.
    static ParseResult parse(const QByteArray& bytes);
};

struct HttpRequestHead::ParseResult {
    std::optional<HttpRequestHead> head;
    int errorStatus = 0; // 400, 501 or 505 when head is empty
};

} // namespace tavlimo
