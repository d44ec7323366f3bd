/*
 * Pins down the strictness of the two HTTP parsers, with no socket involved. Request heads go in
 * as raw bytes and come out either as a parsed head or as an error status, and Range headers are
 * resolved against a file size into an inclusive start and end, or refused. Most checks are
 * tables, so a new rule is best added as a row.
 */
#include "app/core/services/web_server/http/byte_range.h"
#include "app/core/services/web_server/http/http_request_head.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Path and query are split at the question mark and left percent-encoded, header names are found
// by their lower-case form, and the blanks around the Range value are trimmed.
TEST(HttpRequestHead, ReadsAWellFormedHeadWithEveryHeader)
{
    const auto result = HttpRequestHead::parse("GET /files/a%20b?token=x&y=1 HTTP/1.1\r\nHost: 10.0.0.2:5151\r\n"
                                               "Range:  bytes=0-9 \r\nX-Last: kept\r\n\r\n");
    ASSERT_TRUE(result.head);
    const HttpRequestHead& head = *result.head;
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.path, "/files/a%20b");
    EXPECT_EQ(head.query, "token=x&y=1");
    EXPECT_EQ(head.header("range"), "bytes=0-9");
    // The last header line before the empty line must not be lost.
    EXPECT_EQ(head.header("x-last"), "kept");
    // No Connection header is given, so this is the HTTP/1.1 default.
    EXPECT_TRUE(head.keepAlive());
    EXPECT_FALSE(head.isWebSocketUpgrade());
}

TEST(HttpRequestHead, RefusesWhatALenientParserWouldGuessAt)
{
    struct Case {
        QByteArray head;
        int status; // 0: accepted
    };
    // Among the rows, two Content-Length headers are refused even when equal, a length too big for
    // 64 bits is an error, and folded lines or a blank before the colon are not repaired.
    // Unsupported features get their own status: 501 for Transfer-Encoding and 505 for HTTP/2.0.
    const Case cases[] = {
        { "GET / HTTP/1.0\r\n\r\n", 0 }, { "GET / HTTP/1.1\r\n\r\n", 400 }, // HTTP/1.1 without Host
        { "GET / HTTP/1.1\nHost: a\r\n\r\n", 400 }, { "GET / HTTP/1.1\r\nHost: a\n\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", 400 }, { "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\n Host: a\r\n\r\n", 400 }, { "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400 },
        { QByteArray("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 27), 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501 },
        { "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505 }, { "GET / HTTPS/1.1\r\nHost: a\r\n\r\n", 400 },
        { "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400 }, { "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400 },
        { "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400 }, { "GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400 }, { "GET / HTTP/1.1\r\n: empty\r\n\r\n", 400 },
        { "GET / HTTP/1.1\r\nHost: a\r\n", 400 }, // no terminating empty line
    };
    for (const Case& c : cases) {
        const auto result = HttpRequestHead::parse(c.head);
        // A head is present exactly when the status is 0, so callers can rely on either one.
        EXPECT_EQ(result.head.has_value(), c.status == 0) << c.head.toStdString();
        EXPECT_EQ(result.errorStatus, c.status) << c.head.toStdString();
    }
}

TEST(HttpRequestHead, KnowsUpgradesAndConnectionEnds)
{
    const QByteArray upgrade
        = "GET /any HTTP/1.1\r\nHost: a\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: abc\r\n\r\n";
    // Values match in any case, and Upgrade is found inside the comma-separated Connection list.
    // The variants below each change one thing, so each proves that its condition is needed.
    EXPECT_TRUE(HttpRequestHead::parse(upgrade).head->isWebSocketUpgrade());
    QByteArray oldVersion = upgrade;
    oldVersion.replace("Version: 13", "Version: 8");
    EXPECT_FALSE(HttpRequestHead::parse(oldVersion).head->isWebSocketUpgrade());
    QByteArray post = upgrade;
    post.replace("GET", "POST");
    EXPECT_FALSE(HttpRequestHead::parse(post).head->isWebSocketUpgrade());

    EXPECT_FALSE(HttpRequestHead::parse("GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n").head->keepAlive());
    // An HTTP/1.0 connection ends after the answer even when the client asks to keep it.
    EXPECT_FALSE(HttpRequestHead::parse("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").head->keepAlive());
}

TEST(ByteRange, AnswersTheFirstRangeAndRefusesTheRest)
{
    struct Case {
        QByteArray header;
        qint64 size;
        // Both ends are inclusive, so a 1000-byte file ends at 999; nullopt means the range is
        // refused.
        std::optional<std::pair<qint64, qint64>> range;
    };
    // An end past the last byte is refused, not clamped: 0-1000 fails for size 1000. Malformed
    // ranges are skipped until one fits, so "bytes=a-1, bytes=3-4" gives 3-4. The huge numbers
    // guard against wrapping: 18446744073709551617 is 2^64 + 1, which would wrap to 1 and turn the
    // last refused row into a plausible 1-5.
    const Case cases[] = {
        { "bytes=0-", 1000, { { 0, 999 } } },
        { "bytes=10-19", 1000, { { 10, 19 } } },
        { "bytes=999-", 1000, { { 999, 999 } } },
        { "bytes=0-999", 1000, { { 0, 999 } } },
        { "bytes=5-9,20-30", 1000, { { 5, 9 } } },
        { "x bytes=5-9", 1000, { { 5, 9 } } },
        { "bytes=a-1, bytes=3-4", 1000, { { 3, 4 } } },
        { "bytes=1000-", 1000, std::nullopt },
        { "bytes=100-", 100, std::nullopt },
        { "bytes=0-1000", 1000, std::nullopt },
        { "bytes=20-10", 1000, std::nullopt },
        { "bytes=-100", 1000, std::nullopt },
        { "Bytes=0-1", 1000, std::nullopt },
        { "bytes=0-", 0, std::nullopt },
        { "", 1000, std::nullopt },
        { "bytes=", 1000, std::nullopt },
        { "bytes=9223372036854775807-", 1000, std::nullopt },
        { "bytes=9223372036854775808-", 1000, std::nullopt },
        { "bytes=0-18446744073709551616", 1000, std::nullopt },
        { "bytes=18446744073709551617-5", 1000, std::nullopt },
        { "bytes=0-9223372036854775806", 9223372036854775807LL, { { 0, 9223372036854775806LL } } },
    };
    for (const Case& c : cases) {
        const auto range = ByteRange::parse(c.header, c.size);
        // Stops at the first mismatch, so c.range is known to hold a value where it is read below.
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.header.toStdString();
        if (range) {
            EXPECT_EQ(range->start, c.range->first) << c.header.toStdString();
            EXPECT_EQ(range->end, c.range->second) << c.header.toStdString();
        }
    }
}

} // namespace
} // namespace tavlimo
