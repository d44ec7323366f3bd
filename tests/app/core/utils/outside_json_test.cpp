/*
 * Feeds a table of texts to json::parseOutside and checks which are read and which refused. A text
 * that is read must dump the same as Json::parse gives for it. The two builders nest lists or
 * objects to a given depth, so the limit is tried from both sides.
 */
#include "app/core/utils/outside_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavlimo;

namespace {

std::string nestedLists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"k":{"k":null}}: the innermost null is a plain value and adds no level of its
// own.
std::string nestedObjects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"k\":";
    text += "null";
    return text + std::string(depth, '}');
}

} // namespace

TEST(OutsideJson, RefusesWhatIsNestedPastTheLimitOrIsNoJson)
{
    const int limit = json::kOutsideDocumentDepthLimit;
    struct Case { std::string text; bool read; };
    const Case cases[] = {
        {nestedLists(limit), true},
        {nestedLists(limit + 1), false},
        {nestedObjects(limit), true},
        {nestedObjects(limit + 1), false},
        // A million levels: refused by the counting pass alone, nothing is built.
        {nestedLists(1'000'000), false},
        {"[" + nestedObjects(limit - 1) + "]", true},
        {"{\"a\":1,\"b\":[2,{\"c\":\"é\"}]}", true},
        {"\"text\"", true},
        {"0", true},
        {"", false},
        {"{} x", false},
        {"{\"a\":\"\xff\"}", false},
        {"[1,]", false},
    };
    for (const Case& c : cases) {
        const std::optional<Json> value = json::parseOutside(QByteArrayView(c.text.data(), qsizetype(c.text.size())));
        EXPECT_EQ(value.has_value(), c.read) << c.text.substr(0, 80);
        // A text read against expectation has already failed above, so Json::parse gets only texts
        // listed as readable.
        if (value && c.read)
            EXPECT_EQ(value->dump(), Json::parse(c.text).dump()) << c.text.substr(0, 80);
    }
}
