/*
 * Reads JSON in two passes over the same bytes. The first runs DepthCheck over the parse events
 * without building a value, and a handler that returns false stops it; only text that gets through
 * is parsed again into a value.
 */
#include "app/core/utils/outside_json.h"

#include <string>

namespace tavlimo::json {

namespace {

// Only counts the nesting; the first container past the limit, or any syntax error, ends the pass.
class DepthCheck : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // With the limit at 64, the 64th nested container passes and the 65th returns false. Siblings
    // do not add up, because close gives the level back: [[],[]] reaches depth 2.
    bool open() { return ++depth_ <= kOutsideDocumentDepthLimit; }
    bool close()
    {
        --depth_;
        return true;
    }

    int depth_ = 0;
};

} // namespace

std::optional<Json> parseOutside(QByteArrayView utf8)
{
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    DepthCheck check;
    if (!Json::sax_parse(begin, end, &check))
        return std::nullopt;
    // With exceptions turned off, a failed parse comes back as a discarded value, hence the test
    // below.
    Json value = Json::parse(begin, end, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace tavlimo::json
