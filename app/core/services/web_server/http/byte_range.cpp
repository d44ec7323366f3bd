#include "app/core/services/web_server/http/byte_range.h"

#include <limits>

namespace tavlimo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos`; false when the number does not fit in qint64.
bool readNumber(const QByteArray& text, qsizetype& pos, qint64& value, bool& any)
{
    value = 0;
    any = false;
    bool fits = true;
    while (pos < text.size() && isDigit(text[pos])) {
        const int digit = text[pos] - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            fits = false;
        else
            value = value * 10 + digit;
        any = true;
        ++pos;
    }
    return fits;
}

} // namespace

std::optional<ByteRange> ByteRange::parse(const QByteArray& headerValue, qint64 fileSize)
{
    static const QByteArray prefix("bytes=");
    for (qsizetype at = headerValue.indexOf(prefix); at >= 0; at = headerValue.indexOf(prefix, at + 1)) {
        qsizetype pos = at + prefix.size();
        qint64 start = 0;
        bool hasStart = false;
        const bool startFits = readNumber(headerValue, pos, start, hasStart);
        if (!hasStart || pos >= headerValue.size() || headerValue[pos] != '-')
            continue; // no match here; the search goes on as a regular expression's would
        ++pos;
        qint64 end = 0;
        bool hasEnd = false;
        const bool endFits = readNumber(headerValue, pos, end, hasEnd);
        if (!startFits || !endFits)
            return std::nullopt;
        if (!hasEnd)
            end = fileSize - 1;
        if (start < fileSize && start <= end && end < fileSize)
            return ByteRange { start, end };
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavlimo
