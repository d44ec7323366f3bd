#include "app/core/models/inbound_message.h"
#include "app/core/utils/json.h"
#include "app/core/utils/json_plain_reader.h"
#include "app/core/utils/outside_json.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>

using namespace tavlimo;

namespace {

// What the general reader makes of a text, or nullopt where it refuses it.
std::optional<Json> generalReading(const std::string& text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    return value.is_discarded() ? std::nullopt : std::optional<Json>(std::move(value));
}

// The value with every node's type spelt out: Json's own == holds 1 (unsigned) equal to 1 (signed).
std::string typed(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        std::string out = "{";
        for (const auto& [key, member] : value.items())
            out += key + ":" + typed(member) + ",";
        return out + "}";
    }
    case Json::value_t::array: {
        std::string out = "[";
        for (const auto& element : value)
            out += typed(element) + ",";
        return out + "]";
    }
    case Json::value_t::number_unsigned: return "u" + value.dump();
    case Json::value_t::number_integer: return "i" + value.dump();
    case Json::value_t::number_float: return "f" + value.dump();
    default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

std::string typedOrRefused(const std::optional<Json>& value) { return value ? typed(*value) : std::string("(refused)"); }

// The readers the code uses must read every text as the general reader does (a frame read with its
// ciphertext left in place, once that is put back); the plain reader may give up on any text but
// must never read one differently.
void expectReadAsTheGeneralReaderDoes(const std::string& text)
{
    const std::string expected = typedOrRefused(generalReading(text));
    EXPECT_EQ(typedOrRefused(json::parse(QByteArray::fromStdString(text))), expected) << text;
    const auto inbound = InboundMessage::read(QByteArray::fromStdString(text));
    EXPECT_EQ(inbound ? typed(inbound->toJson()) : std::string("(refused)"), expected) << text;
    if (const auto plain = json::readPlain(text)) {
        EXPECT_EQ(typed(*plain), expected) << text;
    }
}

} // namespace

TEST(JsonReader, ReadsEveryTextAsTheGeneralReader)
{
    const std::string cases[] = {
        // plain frames
        R"({"type":"encrypted_file_chunk","transferId":"t-1","chunkIndex":7,"ciphertext":"QUJD+/=","iv":"aXY="})",
        " \t\r\n{ \"a\" : [ 1 , -2 , true , false , null , \"x\" , { } , [ ] ] } \n",
        "[]", "{}", "\"\"", "0", "-0", "true", "null", "[[[[[]]]]]", R"({"a":{"b":{"c":[{}]}}})",
        // escapes, short and \u (surrogate pairs, lone halves, NUL)
        R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u00e9\u4e2d")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")",
        R"("\ud83dx")", R"("\u0000")", R"("\u12")", R"("\x")", R"("\)", "\"\\",
        // numbers: the edges of the 64-bit types, leading zeros, fractions, exponents, overflow
        "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "-18446744073709551616", "01", "-01", "00", "-", "--1",
        "+1", "1.", ".5", "1.5", "-0.0", "1e5", "1E+5", "1e-5", "1e", "1e400", "-1e400", "1e-400", "0x10", "1 2",
        "[1,]", "[,1]", "{\"a\":1,}", "{,}", "{\"a\"}", "{\"a\":}", "{\"a\" 1}", "{1:1}", "[1 2]", "[1,,2]",
        // literals
        "tru", "truex", "True", "nul", "nulll", "falsey", "[true false]",
        // duplicate keys: first place, last value (also of the member a frame holds in place)
        R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2]})", R"({"ciphertext":"QUJD","a":1,"ciphertext":"RUZH"})",
        R"({"ciphertext":1,"ciphertext":"QUJD"})", R"({"ciphertext":"QU\/JD","b":{"ciphertext":"x"}})",
        R"({"a":{"ciphertext":"QUJD"},"ciphertext":"RUZH","z":0})", R"(["ciphertext","QUJD"])",
        // bytes: UTF-8 good and bad, control characters, byte-order marks, NUL outside strings
        "\"中文 é\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"",
        "\"a\x01" "b\"", "\"tab\there\"", "\xef\xbb\xbf{}", "\xef\xbb{}", std::string("{}\0", 3),
        std::string("\"a\0b\"", 5), "{\"a\":1}\xff",
        // truncations and trailing text
        "", " ", "{", "[", "\"abc", "{\"a\":1", "[1,2", "{}}", "[]]", "{} {}", "nullnull",
    };
    for (const std::string& text : cases)
        expectReadAsTheGeneralReaderDoes(text);
}

TEST(JsonReader, TakesLargePlainFramesAndRefusesNestingPastTheLimit)
{
    // A chunk text of many MiB: the plain reader must read it, and read it right.
    std::string base64(9 * 1024 * 1024 + 3, 'A');
    for (std::size_t i = 0; i < base64.size(); ++i)
        base64[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919) % 64];
    const std::string frame = R"({"type":"encrypted_file_chunk","ciphertext":")" + base64 + R"(","iv":"aXY="})";
    const auto plain = json::readPlain(frame);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["ciphertext"].get<std::string>(), base64);
    EXPECT_EQ(typed(*plain), typed(*generalReading(frame)));

    // Nesting a peer could send so that copying or writing the value exhausts the stack: neither
    // reader builds it, down to one level past the limit.
    const int limit = json::kOutsideDocumentDepthLimit;
    for (const int depth : { limit + 1, 200000 }) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_FALSE(json::readPlain(deep)) << depth;
        EXPECT_FALSE(json::parse(QByteArray::fromStdString(deep))) << depth;
        // Non-ASCII sends the text to the general reader, which refuses it as well.
        const std::string general = "[\"é\"," + deep + "]";
        EXPECT_FALSE(json::parse(QByteArray::fromStdString(general))) << depth;
    }
    const std::string atTheLimit = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_TRUE(json::readPlain(atTheLimit));
    EXPECT_TRUE(json::parse(QByteArray::fromStdString(atTheLimit)));
}

TEST(JsonReader, AgreesWithTheGeneralReaderOnMangledFrames)
{
    const std::string seeds[] = {
        R"({"type":"encrypted_file_chunk","transferId":"t-1","chunkIndex":7,"ciphertext":"QUJD+/=","iv":"aXY="})",
        R"({"a":[1,-2,{"b":"c\nd","e":[true,false,null]}],"f":18446744073709551615,"g":"\u00e9"})",
    };
    const std::string alphabet = std::string("{}[]\":,\\/ -+.0129eEtrufalsn\x01\x7f\xc3\xa9\xff") + '\0';
    QRandomGenerator random(20261226);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            std::string text = seed;
            for (int edit = 0, edits = 1 + random.bounded(3); edit < edits; ++edit) {
                const auto at = std::size_t(random.bounded(int(text.size()) + 1));
                const char c = alphabet[std::size_t(random.bounded(int(alphabet.size())))];
                switch (random.bounded(3)) {
                case 0: text.insert(at, 1, c); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
                }
            }
            expectReadAsTheGeneralReaderDoes(text);
        }
    }
}
