#include "app/core/utils/json_plain_reader.h"

#include "app/core/utils/outside_json.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>
#include <vector>

namespace tavlimo::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::uint64_t hasZeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// True when one of the eight bytes ends a plain run inside a string: a quote, a backslash, a
// control character or a byte outside ASCII.
constexpr bool hasSpecialByte(std::uint64_t word)
{
    const std::uint64_t quote = hasZeroByte(word ^ (kOnes * '"'));
    const std::uint64_t backslash = hasZeroByte(word ^ (kOnes * '\\'));
    const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
    return (quote | backslash | control | (word & kHighs)) != 0;
}

constexpr bool isPlainStringByte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

class PlainReader {
public:
    explicit PlainReader(std::string_view text, std::string_view heldKey = {}, std::optional<HeldString>* held = nullptr)
        : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), heldKey_(heldKey), held_(held)
    {
    }

    std::optional<Json> read()
    {
        Json root;
        std::vector<Json*> open;
        std::string key;
        for (;;) {
            skipSpace();
            if (at_ == end_)
                return std::nullopt;
            const char c = *at_;
            if (c == '{' || c == '[') {
                // Deeper than anything the wire carries: the general reader refuses it whole.
                if (open.size() >= std::size_t(kOutsideDocumentDepthLimit))
                    return std::nullopt;
                ++at_;
                Json* container = place(root, open, key, c == '{' ? Json::object() : Json::array());
                skipSpace();
                if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
                    ++at_;
                } else {
                    open.push_back(container);
                    if (c == '{' && (!readKey(key) || heldKeyRepeated(open, key)))
                        return std::nullopt;
                    continue;
                }
            } else if (c == '"') {
                if (!holdString(open, key)) {
                    std::string text;
                    if (!readString(text))
                        return std::nullopt;
                    place(root, open, key, Json(std::move(text)));
                }
            } else {
                Json scalar;
                if (!readScalar(scalar))
                    return std::nullopt;
                place(root, open, key, std::move(scalar));
            }
            // A value is complete: close what it completes, then find where the next one goes.
            for (;;) {
                skipSpace();
                if (open.empty())
                    return at_ == end_ ? std::optional<Json>(std::move(root)) : std::nullopt;
                if (at_ == end_)
                    return std::nullopt;
                const bool inObject = open.back()->is_object();
                if (*at_ == (inObject ? '}' : ']')) {
                    ++at_;
                    open.pop_back();
                    continue;
                }
                if (*at_ != ',')
                    return std::nullopt;
                ++at_;
                if (inObject && (!readKey(key) || heldKeyRepeated(open, key)))
                    return std::nullopt;
                break;
            }
        }
    }

private:
    // Puts a value where the open container expects it; a repeated key keeps its first place and
    // takes the last value, as the general reader does.
    static Json* place(Json& root, const std::vector<Json*>& open, const std::string& key, Json value)
    {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& container = *open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        Json& slot = container[key];
        slot = std::move(value);
        return &slot;
    }

    bool isHeldMember(const std::vector<Json*>& open, const std::string& key) const
    {
        return held_ && open.size() == 1 && open.back()->is_object() && key == heldKey_;
    }

    // Which of two values of the held member counts is the general reader's to say.
    bool heldKeyRepeated(const std::vector<Json*>& open, const std::string& key)
    {
        return isHeldMember(open, key) && ++heldKeySeen_ > 1;
    }

    // The held member's string, when it needs no unescaping: its place is noted and its text
    // left where it lies.
    bool holdString(const std::vector<Json*>& open, const std::string& key)
    {
        if (!isHeldMember(open, key))
            return false;
        const char* start = at_ + 1;
        const char* runEnd = plainRunEnd(start);
        if (runEnd == end_ || *runEnd != '"')
            return false;
        *held_ = HeldString{std::size_t(start - begin_), std::size_t(runEnd - start), open.back()->size()};
        at_ = runEnd + 1;
        return true;
    }

    void skipSpace()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    bool readKey(std::string& key)
    {
        skipSpace();
        if (at_ == end_ || *at_ != '"' || !readString(key))
            return false;
        skipSpace();
        if (at_ == end_ || *at_ != ':')
            return false;
        ++at_;
        return true;
    }

    const char* plainRunEnd(const char* from) const
    {
#if defined(__SSE2__)
        // A chunk's ciphertext is megabytes of plain bytes: sixteen at a time. A signed compare
        // with 0x20 catches the control characters and every byte outside ASCII at once.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end_ - from >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                                 _mm_cmplt_epi8(bytes, space));
            if (const int found = _mm_movemask_epi8(special))
                return from + __builtin_ctz(unsigned(found));
            from += 16;
        }
#endif
        while (end_ - from >= 8) {
            std::uint64_t word;
            std::memcpy(&word, from, sizeof word);
            if (hasSpecialByte(word))
                break;
            from += 8;
        }
        while (from != end_ && isPlainStringByte(static_cast<unsigned char>(*from)))
            ++from;
        return from;
    }

    bool readString(std::string& out)
    {
        ++at_; // the opening quote
        out.clear();
        for (;;) {
            const char* runEnd = plainRunEnd(at_);
            out.append(at_, runEnd);
            at_ = runEnd;
            if (at_ == end_)
                return false;
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            if (*at_ != '\\' || end_ - at_ < 2)
                return false;
            const char escaped = unescape(at_[1]);
            if (escaped == 0)
                return false;
            out.push_back(escaped);
            at_ += 2;
        }
    }

    // The escapes of one character; 0 for \u and anything the reader leaves to the general one.
    static char unescape(char c)
    {
        switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
        }
    }

    bool readLiteral(std::string_view word)
    {
        if (std::size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    bool readScalar(Json& out)
    {
        if (*at_ == 't' || *at_ == 'f' || *at_ == 'n') {
            if (readLiteral("true"))
                out = true;
            else if (readLiteral("false"))
                out = false;
            else if (readLiteral("null"))
                out = nullptr;
            else
                return false;
            return true;
        }
        return readInteger(out);
    }

    // Integers only: a leading zero before more digits, a fraction or an exponent is left to the
    // general reader. Non-negative ones are unsigned there, negative ones signed.
    bool readInteger(Json& out)
    {
        const bool negative = *at_ == '-';
        if (negative)
            ++at_;
        if (at_ == end_ || *at_ < '0' || *at_ > '9')
            return false;
        const char* first = at_;
        std::uint64_t magnitude = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            const auto digit = std::uint64_t(*at_ - '0');
            if (magnitude > (UINT64_MAX - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
            ++at_;
        }
        if (*first == '0' && at_ - first > 1)
            return false;
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E'))
            return false;
        if (!negative) {
            out = magnitude;
            return true;
        }
        if (magnitude > std::uint64_t(INT64_MAX) + 1)
            return false;
        out = magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
        return true;
    }

    const char* begin_;
    const char* at_;
    const char* end_;
    std::string_view heldKey_;
    std::optional<HeldString>* held_;
    int heldKeySeen_ = 0;
};

} // namespace

std::optional<Json> readPlain(std::string_view text) { return PlainReader(text).read(); }

std::optional<Json> readPlainHolding(std::string_view text, std::string_view heldKey, std::optional<HeldString>& held)
{
    held.reset();
    auto value = PlainReader(text, heldKey, &held).read();
    if (!value)
        held.reset();
    return value;
}

} // namespace tavlimo::json
