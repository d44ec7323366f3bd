/*
 * Checks UTF-8 that may arrive in pieces: feed carries the number of continuation bytes still due,
 * and the range the next must fall in, from one call to the next. A failure sticks until reset.
 * True from feed may still mean a character is cut off at the end, so isValid asks isComplete too.
 */
#include "app/core/services/web_server/websocket/utf8_validator.h"

#include <cstdint>
#include <cstring>

namespace tavlimo {

void Utf8Validator::reset()
{
    failed_ = false;
    remaining_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
}

bool Utf8Validator::isValid(const char* data, qsizetype length)
{
    Utf8Validator validator;
    return validator.feed(data, length) && validator.isComplete();
}

bool Utf8Validator::feed(const char* data, qsizetype length)
{
    if (failed_)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < length) {
        if (remaining_ == 0) {
            // Skips ASCII eight bytes at a time, and only between characters, where no
            // continuation byte is due.
            for (; i + 8 <= length; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                if (word & 0x8080808080808080ULL)
                    break;
            }
            if (i >= length)
                break;
            const unsigned char lead = bytes[i++];
            if (lead < 0x80)
                continue;
            // 80 to BF cannot lead, and C0 or C1 would only encode ASCII in two bytes.
            if (lead < 0xC2) {
                failed_ = true;
            } else if (lead < 0xE0) {
                remaining_ = 1;
            } else if (lead < 0xF0) {
                remaining_ = 2;
                // E0 80 would be overlong, and ED A0 would start a surrogate.
                lower_ = lead == 0xE0 ? 0xA0 : 0x80;
                upper_ = lead == 0xED ? 0x9F : 0xBF;
            } else if (lead < 0xF5) {
                remaining_ = 3;
                // F0 80 would be overlong, and F4 90 lies past U+10FFFF.
                lower_ = lead == 0xF0 ? 0x90 : 0x80;
                upper_ = lead == 0xF4 ? 0x8F : 0xBF;
            } else {
                failed_ = true;
            }
            if (failed_)
                return false;
            continue;
        }
        const unsigned char next = bytes[i++];
        if (next < lower_ || next > upper_) {
            failed_ = true;
            return false;
        }
        --remaining_;
        // Only the second byte can have a narrowed range.
        lower_ = 0x80;
        upper_ = 0xBF;
    }
    return true;
}

} // namespace tavlimo
