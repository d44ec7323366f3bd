/*
 * Pins the rules that clipboard JSON and request targets must meet before they are signed or read:
 * one canonical text for each value, a parser that accepts no numbers, and checks for the
 * encodings and field shapes built on strings. Text goes through parsed into a Json value, and
 * protocol::jcs turns a value back into text. Refusals are compared by their exact message, so a
 * case also shows which check fires first when an input breaks several rules. Changing a message
 * or reordering checks will therefore fail tests here.
 */
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/strict_json.h"

#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

// Takes the bytes as they are, up to the first NUL. Nothing is validated at this point, which lets
// a test build a string with malformed UTF-8 and see jcs refuse it.
Json utf8(const char* text) { return Json(std::string(text)); }

// Runs the action and hands back the message of the ProtocolError it raised, for comparison with
// the expected text.
QString protocolFailure(const std::function<void()>& action) { return raisedMessage<ProtocolError>(action); }

// Parsing has two stages that can each raise: the constructor checks the size, then parse reads
// the text.
Json parsed(const QString& text) { return StrictJson(text).parse(); }

} // namespace

TEST(CanonicalJson, SortsKeysWritesNoWhitespaceAndKeepsListOrder)
{
    // Keys go in as b, a, aa. Json keeps that order, so the sorting has to come from jcs; "a"
    // precedes "aa" because a prefix sorts first.
    Json map = Json::object();
    map["b"] = "x";
    map["a"] = Json::array({true, nullptr});
    map["aa"] = false;
    EXPECT_EQ(protocol::jcs(map), QStringLiteral(R"({"a":[true,null],"aa":false,"b":"x"})"));
}

TEST(CanonicalJson, OrdersKeysByUtf16CodeUnits)
{
    // é, then U+1D11E (a surrogate pair, D834 DD1E), then fullwidth f (FF46): not code-point order.
    Json map = Json::object();
    // UTF-8 byte order would put the clef last, since its first byte F0 is above EF. In UTF-16 its
    // first unit D834 is below FF46, so it comes before the fullwidth letter.
    map["\xef\xbd\x86"] = "fullwidth";
    map["\xf0\x9d\x84\x9e"] = "clef";
    map["\xc3\xa9"] = "e-acute";
    EXPECT_EQ(protocol::jcs(map),
              QString::fromUtf8("{\"\xc3\xa9\":\"e-acute\",\"\xf0\x9d\x84\x9e\":\"clef\",\"\xef\xbd\x86\":\"fullwidth\"}"));

    // RFC 8785 section 3.2.3, with strings where the RFC has numbers.
    const Json rfc = parsed(QStringLiteral(
        R"({"\u20ac":"Euro Sign","\r":"Carriage Return","\ufb33":"Hebrew Letter Dalet With Dagesh",)"
        R"("1":"One","\ud83d\ude00":"Emoji: Grinning Face","\u0080":"Control","\u00f6":"Latin Small Letter O With Diaeresis"})"));
    // The values name their keys, so the offsets of the names in the output give the key order.
    // The list runs 000D, 0031, 0080, 00F6, 20AC, D83D, FB33: the emoji precedes the Hebrew letter
    // although its code point, 1F600, is higher.
    const QString text = protocol::jcs(rfc);
    std::vector<qsizetype> positions;
    for (const char* name : {"Carriage Return", "One", "Control", "Latin Small", "Euro Sign", "Emoji", "Hebrew"})
        positions.push_back(text.indexOf(QLatin1String(name)));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text.toStdString();
}

TEST(CanonicalJson, WritesStringsInTheJcsForm)
{
    EXPECT_EQ(protocol::jcs(utf8("\x1f\t/\x7f\xc3\xa9")), QString::fromUtf8("\"\\u001f\\t/\x7f\xc3\xa9\""));
    // RFC 8785 section 3.2.2.2.
    const Json rfc = parsed(QStringLiteral(R"("\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/")"));
    EXPECT_EQ(protocol::jcs(rfc), QString::fromUtf8("\"\xe2\x82\xac$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\""));
    EXPECT_EQ(protocol::jcs(utf8("\b\f\r\n\"\\")), QStringLiteral(R"("\b\f\r\n\"\\")"));
}

TEST(CanonicalJson, RefusesNumbersAndLoneSurrogates)
{
    // The bytes ED A0 80 spell the surrogate D800. The literal is split in two because the b would
    // otherwise be read as another hex digit of \x80.
    EXPECT_EQ(protocolFailure([] { protocol::jcs(utf8("a\xed\xa0\x80" "b")); }), "surrogate");
    // Keys are checked as well as values; these bytes spell the low surrogate DC00.
    EXPECT_EQ(protocolFailure([] { protocol::jcs(Json::object({{"\xed\xb0\x80", "x"}})); }), "surrogate");
    for (const Json& number : {Json(0), Json(-1), Json(1.5), Json(18446744073709551615ull)})
        EXPECT_EQ(protocolFailure([&] { protocol::jcs(Json::array({number})); }), "protocol JSON numbers forbidden");
}

TEST(StrictJson, RefusesEachMalformedTextWithItsMessage)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Where a rule is broken decides the message. After a trailing comma an object still expects a
    // key and reports "key", while an array expects a value and reports the literal message. In
    // the text "abc\" the last quote is escaped, so the string never closes. A low surrogate
    // followed by a high one is refused like a lone one.
    const Case cases[] = {
        {"{} x", "trailing"},
        {"", "eof"},
        {"   ", "eof"},
        {"1", "invalid JSON or forbidden number"},
        {"-1", "invalid JSON or forbidden number"},
        {"[0.5]", "invalid JSON or forbidden number"},
        {"{\"a\":null,\"a\":null}", "duplicate key"},
        {"{\"a\":null,}", "key"},
        {"{,}", "key"},
        {"[null,]", "invalid JSON or forbidden number"},
        {"{\"a\" \"b\"}", "colon"},
        {"{\"a\"", "colon"},
        {"[\"a\" \"b\"]", "comma"},
        {"{\"a\":null \"b\":null}", "comma"},
        {"{\"a\":null", "object"},
        {"[null", "array"},
        {"\"abc", "string"},
        {"\"abc\\\"", "string"},
        {"\"\\ud800\"", "surrogate"},
        {"\"\\udc00\\ud800\"", "surrogate"},
        {"\"\\ud800x\"", "surrogate"},
        {"tru", "invalid JSON or forbidden number"},
        {"\"\\x\"", "string escape"},
        {"\"\\u12\"", "string escape"},
        {"\"a\tb\"", "string control character"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { parsed(QString::fromUtf8(c.text)); }), c.message) << c.text;
}

TEST(StrictJson, AcceptsWhitespaceNonCanonicalEscapesAndKeepsInputOrder)
{
    EXPECT_EQ(parsed(QStringLiteral("  {}  ")), Json::object());
    EXPECT_EQ(parsed(QStringLiteral(R"("\u0041\/")")), utf8("A/"));
    EXPECT_EQ(parsed(QStringLiteral(R"("\ud834\udd1e")")), utf8("\xf0\x9d\x84\x9e"));
    const Json object = parsed(QStringLiteral("{\n\t\"z\" : [ true , false ] ,\r\"a\":null}"));
    ASSERT_TRUE(object.is_object());
    // The first key is still z: the parser leaves the input order alone, and sorting is left to
    // jcs.
    EXPECT_EQ(object.begin().key(), "z");
    EXPECT_EQ(object["z"], Json::array({true, false}));
    EXPECT_TRUE(object["a"].is_null());
}

TEST(StrictJson, BoundsNestingAndSize)
{
    // Wraps the inner text in depth arrays.
    const auto nested = [](int depth, const QString& inner) {
        return QString(depth, u'[') + inner + QString(depth, u']');
    };
    // The innermost value counts as a level. A string inside 63 arrays is at level 64 and passes,
    // inside 64 arrays it is at level 65 and fails, and 64 arrays with nothing inside end at level
    // 64 and pass.
    EXPECT_NO_THROW(parsed(nested(63, QStringLiteral("\"x\""))));
    EXPECT_EQ(protocolFailure([&] { parsed(nested(64, QStringLiteral("\"x\""))); }), "JSON nesting limit");
    EXPECT_NO_THROW(parsed(nested(64, QString())));
    // Such depth must end in the same orderly error, not in an exhausted stack.
    EXPECT_EQ(protocolFailure([&] { parsed(nested(100000, QString())); }), "JSON nesting limit");

    // The two quotes make up the missing two characters, so the text is exactly kMaxLength long.
    const QString limit = QLatin1Char('"') + QString(StrictJson::kMaxLength - 2, u'a') + QLatin1Char('"');
    EXPECT_EQ(parsed(limit).get_ref<const std::string&>().size(), std::size_t(StrictJson::kMaxLength - 2));
    // One character more is refused by the constructor, without parse being called, even though it
    // is only whitespace.
    EXPECT_EQ(protocolFailure([&] { StrictJson(limit + QLatin1Char(' ')); }), "JSON size limit");
}

TEST(ProtocolChecks, ParseBytesDecodesStrictUtf8)
{
    EXPECT_EQ(protocol::parseBytes(QByteArray("[\"\xc3\xa9\"]")), Json::array({utf8("\xc3\xa9")}));
    // In turn: a two-byte sequence cut short, an encoded surrogate, an overlong slash, and a byte
    // that never occurs in UTF-8.
    for (const char* bad : {"[\"\xc3\"]", "[\"\xed\xa0\x80\"]", "[\"\xc0\xaf\"]", "[\"\xff\"]"})
        EXPECT_EQ(protocolFailure([&] { protocol::parseBytes(QByteArray(bad)); }), "invalid UTF-8") << bad;
    // A byte-order mark is kept, and is no JSON.
    EXPECT_EQ(protocolFailure([] { protocol::parseBytes(QByteArray("\xef\xbb\xbf{}")); }),
              "invalid JSON or forbidden number");
}

TEST(ProtocolChecks, Base64urlIsCanonicalAndUnpadded)
{
    EXPECT_EQ(protocol::b64(QByteArray()), QString());
    // The 16 bits of FB FF split into 62, 63 and 1111 padded with two zero bits, which is 60: the
    // characters -, _ and 8.
    EXPECT_EQ(protocol::b64(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
    EXPECT_EQ(protocol::unb64(QString()), QByteArray());
    EXPECT_EQ(protocol::unb64(QStringLiteral("AA")), QByteArray(1, '\0'));
    EXPECT_EQ(protocol::unb64(QStringLiteral("-_8")), QByteArray("\xfb\xff", 2));
    struct Case {
        const char* text;
        const char* message;
    };
    // "AB" carries 12 bits for one byte, and its four spare bits are 0001. They must be zero, or
    // two texts would decode to the same byte. A single character holds six bits, too few for a
    // byte.
    const Case cases[] = {
        {"AB", "noncanonical base64url"}, {"AA==", "base64url"}, {"A+", "base64url"},
        {"A/", "base64url"},              {"A A", "base64url"},  {"A", "base64url length"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { protocol::unb64(QString::fromLatin1(c.text)); }), c.message) << c.text;
    // "AAAA" decodes to three bytes, so asking for two fails and asking for three succeeds.
    EXPECT_EQ(protocolFailure([] { protocol::bin(Json("AAAA"), 2); }), "binary length");
    EXPECT_EQ(protocolFailure([] { protocol::bin(Json(nullptr), 2); }), "string required");
    EXPECT_EQ(protocol::bin(Json("AAAA"), 3), QByteArray(3, '\0'));
}

TEST(ProtocolChecks, DecimalsAreCanonicalSigned64BitStrings)
{
    EXPECT_EQ(protocol::decimal(Json("0")), 0);
    EXPECT_EQ(protocol::decimal(Json("9223372036854775807")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(protocol::dec(Json("1234567890123456789"), true), 1234567890123456789);
    struct Case {
        Json value;
        bool positive;
        const char* message;
    };
    // A JSON number is refused even where its digits would do. The value one above the signed
    // 64-bit maximum has the right shape and fails on range, as zero does when a positive value is
    // asked for.
    const Case cases[] = {
        {Json("00"), false, "decimal string required"},
        {Json("-1"), false, "decimal string required"},
        {Json("+1"), false, "decimal string required"},
        {Json(" 1"), false, "decimal string required"},
        {Json(""), false, "decimal string required"},
        {Json(1), false, "decimal string required"},
        {Json("9223372036854775808"), false, "integer range"},
        {Json("0"), true, "integer range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { protocol::decimal(c.value, c.positive); }), c.message) << c.value.dump();
    // dec looks at the length before the characters, and at the kind before either.
    EXPECT_EQ(protocolFailure([] { protocol::dec(Json("12345678901234567890")); }), "decimal length");
    EXPECT_EQ(protocolFailure([] { protocol::dec(Json("x2345678901234567890")); }), "decimal length");
    EXPECT_EQ(protocolFailure([] { protocol::dec(Json(5)); }), "decimal length");
    EXPECT_EQ(protocolFailure([] { protocol::dec(Json("01")); }), "decimal string required");
}

TEST(ProtocolChecks, IdentifiersFieldsAndObjects)
{
    EXPECT_NO_THROW(protocol::identifier(Json(std::string(128, 'a'))));
    EXPECT_NO_THROW(protocol::identifier(Json("A-z_09")));
    for (const Json& bad : {Json(std::string(129, 'a')), Json(""), Json("a.b"), Json("a b"), Json(7)})
        EXPECT_EQ(protocolFailure([&] { protocol::identifier(bad); }), "protocol identifier") << bad.dump();

    const Json both = {{"payload", "p"}, {"signature", "s"}};
    // The list is the exact set of names. An extra field, even one holding null, and a missing
    // field give the same message.
    EXPECT_NO_THROW(protocol::fields(both, "payload,signature"));
    Json third = both;
    third["extra"] = nullptr;
    EXPECT_EQ(protocolFailure([&] { protocol::fields(third, "payload,signature"); }), "unknown/missing field");
    EXPECT_EQ(protocolFailure([] { protocol::fields(Json {{"payload", "p"}}, "payload,signature"); }),
              "unknown/missing field");
    EXPECT_EQ(protocolFailure([] { protocol::object(Json::array()); }), "object required");
    EXPECT_EQ(protocolFailure([] { protocol::str(Json(true)); }), "string required");
}

TEST(ProtocolChecks, CloneIsADeepCopyUnderBothLimits)
{
    Json original = {{"list", Json::array({"a"})}};
    Json copy = protocol::clone(original);
    // Changes the original after the copy was taken; a shared list would show the "b" in the copy.
    original["list"].push_back("b");
    EXPECT_EQ(copy, (Json {{"list", Json::array({"a"})}}));
    EXPECT_EQ(protocolFailure([] { protocol::clone(Json {{"n", 1}}); }), "protocol JSON numbers forbidden");
}

TEST(RequestTarget, AcceptsCanonicalTargetsAndNamesTheFirstViolation)
{
    // An accepted target comes back unchanged. An escaped slash is fine in a query value though
    // not in the path, and empty path segments and empty values are allowed.
    for (const char* good : {"/v2/clipboard/inbox?cursor=0", "/x?a=%2F", "/a//b", "/x?a=&b=1", "/v2/clipboard/stream"})
        EXPECT_EQ(protocol::target(QString::fromLatin1(good)), QString::fromLatin1(good));
    struct Case {
        const char* text;
        const char* message;
    };
    // Each target has one spelling, so anything that could be written another way is refused: %41
    // is a plain A, lowercase hex such as %2f is not accepted, and query names must be in order,
    // unique and followed by a single equals sign.
    const Case cases[] = {
        {"/a/./b", "dot"},
        {"/a/../b", "dot"},
        {"/a%2Fb", "escaped separators/dot"},
        {"/a%2Eb", "escaped separators/dot"},
        {"/a%41", "encoded unreserved"},
        {"/a%2fb", "path component"},
        {"/a b", "path component"},
        {"/x?a=%4", "percent"},
        {"/x?a=%2f", "percent"},
        {"/x?a=b c", "target character"},
        {"/x?", "empty query"},
        {"/x?b=1&a=2", "query order"},
        {"/x?a", "query duplicate/equal"},
        {"/x?=1", "query duplicate/equal"},
        {"/x?a=1&a=2", "query duplicate/equal"},
        {"/x?a=1=2", "query duplicate/equal"},
        {"/x?a=1?b", "target query"},
        {"x/y", "target"},
        {"/x#y", "target"},
        {"/x\\y", "target"},
        {"", "target"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocolFailure([&] { protocol::target(QString::fromLatin1(c.text)); }), c.message) << c.text;
}
