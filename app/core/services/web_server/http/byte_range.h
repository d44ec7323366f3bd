#pragma once

#include <QByteArray>

#include <optional>

namespace tavlimo {

// One inclusive byte range of a file, from a "Range" header.
struct ByteRange {
    qint64 start = 0;
    qint64 end = 0;

    qint64 length() const { return end - start + 1; }

    // The first "bytes=<start>-[<end>]" anywhere in the header value (case-sensitive, so a list
    // is answered by its first range). Empty <end> means the last byte. Nothing found, a
    // suffix range, a range outside the file, start after end, or a number too large to hold:
    // nullopt, which the routes answer with 416. Numbers are never wrapped.
    static std::optional<ByteRange> parse(const QByteArray& headerValue, qint64 fileSize);
};

} // namespace tavlimo
