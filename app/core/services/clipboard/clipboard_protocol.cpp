/*
 * Writes Json values in a single canonical text form and reads received text, numbers and request
 * targets back only when they are in canonical form themselves. On the way out, jcs and jcsBytes
 * let appendCanonical walk the value, with appendString and sequenceLength checking each string as
 * it is written. On the way in, parseBytes decodes strictly and hands the text to StrictJson,
 * after which callers pick the object apart with fields, member, str, dec and bin. Failed checks
 * here throw through fail, so a function that returns has accepted its input. No state is kept
 * between calls.
 */
#include "app/core/services/clipboard/clipboard_protocol.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/strict_json.h"
#include "app/core/utils/secret_bytes.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace tavlimo::clipboard::protocol {

namespace {

[[noreturn]] void fail(const char* message) { throw ProtocolError(QString::fromLatin1(message)); }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at `i`. An encoded surrogate (which
// only a generalised UTF-8 can hold) is the lone surrogate that canonical JSON refuses; any other
// malformed sequence cannot be a string at all.
std::size_t sequenceLength(const std::string& s, std::size_t i)
{
    // Reading past the end yields 0, which is neither a continuation byte nor inside any low..high
    // range, so a truncated sequence is refused without a separate length check.
    const auto at = [&](std::size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
    // character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would be U+07FF, which fits in two bytes, so the second byte after E0 has to
        // start at A0.
        if (lead == 0xE0)
            low = 0xA0;
        // This test has to come before `high` is narrowed: ED A0 80 (U+D800) would otherwise be
        // reported as "invalid UTF-8" instead of "surrogate", and callers compare the messages.
        if (lead == 0xED && at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && isContinuation(at(i + 2)))
            fail("surrogate");
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first character that needs four bytes; a smaller second byte
        // would be overlong.
        if (lead == 0xF0)
            low = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point there is.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        fail("invalid UTF-8");
    }
    if (at(i + 1) < low || at(i + 1) > high)
        fail("invalid UTF-8");
    // The second byte was already held to low..high, so the loop starts at the third and does not
    // run for two-byte sequences.
    for (std::size_t k = 2; k < length; ++k)
        if (!isContinuation(at(i + k)))
            fail("invalid UTF-8");
    return length;
}

void appendString(std::string& out, const std::string& s)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Characters beyond ASCII are copied as their raw bytes, never escaped, and only once the
        // whole sequence has proved well formed.
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(s, i);
            out.append(s, i, length);
            i += length;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

// Appends to `out` as it recurses, so when a nested value is refused `out` is left holding a
// partial text that must not be used.
void appendCanonical(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            appendCanonical(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        // UTF-16 order, not code-point order: characters above U+FFFF (surrogate pairs) sort
        // before U+E000..U+FFFF, as every other device of the account sorts them.
        std::vector<std::pair<std::u16string, const Json::object_t::value_type*>> members;
        // The vector holds pointers into `value`, so member values are not copied. The UTF-16 text
        // serves only for sorting; the key is written from its original bytes, which lets
        // appendString refuse a malformed one.
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const Json::object_t&>())
            members.emplace_back(QString::fromStdString(member.first).toStdU16String(), &member);
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, member->first);
            out.push_back(':');
            appendCanonical(out, member->second);
        }
        out.push_back('}');
        return;
    }
    default:
        // All number types end up here, integers included, and so do the library's binary and
        // discarded values.
        fail("protocol JSON numbers forbidden");
    }
}

bool isUnreserved(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '~' || c == '-';
}

bool isUpperHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Correct only for digits that isUpperHex has accepted: '9' gives 9 and 'F' gives 15.
int hexValue(char16_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The text with every "%" + two upper-case hexadecimal digits taken out.
QString withoutEscapes(const QString& text)
{
    // "/a%20b" becomes "/ab". A "%" without two upper-case digits after it stays in the text, so
    // the character checks that follow refuse it.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && isUpperHex(text[i + 1].unicode())
            && isUpperHex(text[i + 2].unicode())) {
            i += 2;
            continue;
        }
        out.append(text[i]);
    }
    return out;
}

// An empty text passes, so a component made up of escapes alone is accepted, and so is an empty
// query value.
bool consistsOf(const QString& text, bool (*allowed)(char16_t))
{
    return std::all_of(text.begin(), text.end(), [allowed](QChar c) { return allowed(c.unicode()); });
}

bool isPathCharacter(char16_t c) { return isUnreserved(c) || c == '/'; }

bool isTargetCharacter(char16_t c) { return isPathCharacter(c) || c == '?' || c == '=' || c == '&'; }

} // namespace

void check(bool condition, const char* message)
{
    if (!condition)
        fail(message);
}

QString jcs(const Json& value) { return QString::fromUtf8(jcsBytes(value)); }

QByteArray jcsBytes(const Json& value)
{
    std::string out;
    appendCanonical(out, value);
    // The array takes its own copy of the characters, so zeroing `out` afterwards does not touch
    // the result.
    QByteArray result(out.data(), static_cast<qsizetype>(out.size()));
    // Canonical texts are what gets sealed, so they may hold plaintext.
    sodium_memzero(out.data(), out.size());
    return result;
}

QByteArray bytes(const QString& text) { return text.toUtf8(); }

QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Each byte string has exactly one accepted text. "QQ" decodes to "A" and encodes back to "QQ";
// "QR" differs only in the unused low bits, would decode to the same byte, and is refused. Empty
// text gives an empty array.
QByteArray unb64(const QString& text)
{
    // Padding "=" is refused here too, and since only ASCII gets through, toLatin1 below loses
    // nothing.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_'))
            fail("base64url");
    }
    // Four characters carry three bytes, so a remainder of 2 or 3 stands for one or two more
    // bytes, while a single left-over character holds just 6 bits and cannot make one.
    if (text.size() % 4 == 1)
        fail("base64url length");
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("base64url");
    // Refuses non-zero unused bits in the last character: one byte string, one text.
    if (b64(*decoded) != text)
        fail("noncanonical base64url");
    return *decoded;
}

bool isIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > 128)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

void identifier(const Json& value)
{
    check(value.is_string() && isIdentifier(value.get_ref<const std::string&>()), "protocol identifier");
}

qint64 decimal(const Json& value, bool positive)
{
    check(value.is_string(), "decimal string required");
    const std::string& text = value.get_ref<const std::string&>();
    // "0" passes, but "", "007", "+1" and "-1" do not, so equal numbers have equal texts.
    const bool canonical = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })
        && (text == "0" || text.front() != '0');
    check(canonical, "decimal string required");
    qint64 result = 0;
    for (char c : text) {
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow would be undefined. The maximum is
        // 9223372036854775807: after 922337203685477580 the digit 7 gives a bound of
        // 922337203685477580 and passes, while 8 gives 922337203685477579 and raises.
        check(result <= (std::numeric_limits<qint64>::max() - digit) / 10, "integer range");
        result = result * 10 + digit;
    }
    check(!positive || result >= 1, "integer range");
    return result;
}

qint64 dec(const Json& value, bool positive)
{
    // The largest qint64 has 19 digits, so no value in range is lost. A value that is not a string
    // also raises "decimal length" here, before decimal can raise its own message.
    check(value.is_string() && value.get_ref<const std::string&>().size() <= 19, "decimal length");
    return decimal(value, positive);
}

std::string decimalText(qint64 value) { return std::to_string(value); }

QString str(const Json& value)
{
    check(value.is_string(), "string required");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool equalsText(const Json& value, std::string_view expected)
{
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

QByteArray bin(const Json& value, qsizetype length)
{
    QByteArray decoded = unb64(str(value));
    check(decoded.size() == length, "binary length");
    return decoded;
}

void fields(const Json& map, std::string_view names)
{
    check(map.is_object(), "object required");
    std::set<std::string_view> listed;
    std::size_t start = 0;
    // For "a,b" `start` goes 0, 2, 4: the last name ends at size 3, and 4 ends the loop. An empty
    // `names` lists one empty name, so it does not match an empty object.
    while (start <= names.size()) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        listed.insert(names.substr(start, comma - start));
        start = comma + 1;
    }
    // Keys in an object are unique, so equal counts together with every key being listed also
    // prove that none is missing.
    check(map.size() == listed.size(), "unknown/missing field");
    for (const auto& member : map.items())
        check(listed.count(member.key()) == 1, "unknown/missing field");
}

const Json& object(const Json& value)
{
    check(value.is_object(), "object required");
    return value;
}

// Returns a reference into `object`, so it is valid only while that object lives and is not
// changed.
const Json& member(const Json& object, const char* name)
{
    check(object.is_object(), "object required");
    const auto it = object.find(name);
    check(it != object.end(), "unknown/missing field");
    return *it;
}

Json clone(const Json& map) { return StrictJson(jcs(map)).parse(); }

QString decodeUtf8(QByteArrayView bytes)
{
    // A leading byte-order mark is kept as a character of the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // What was decoded before the error may be plaintext, so it is overwritten before the
        // exception drops it.
        wipeText(text);
        fail("invalid UTF-8");
    }
    return text;
}

Json parseBytes(const QByteArray& bytes)
{
    // The reader takes the only copy of the decoded text and wipes it when done; a byte-order
    // mark fails there as an unexpected character.
    return StrictJson(decodeUtf8(bytes)).parse();
}

void wipeStrings(Json& value)
{
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        // The length is kept: the value remains a string, now of zero bytes, and its content must
        // no longer be read.
        sodium_memzero(text.data(), text.size());
    } else if (value.is_structured()) {
        for (Json& element : value)
            wipeStrings(element);
    }
}

// Checks the text in its encoded form and never rewrites it, so what the caller signs and what it
// sends can be the same characters. The path is checked first, then every character of the whole
// text, then the query.
QString target(const QString& text)
{
    check(text.startsWith(u'/') && !text.contains(u'#') && !text.contains(u'\\'), "target");
    const QStringList parts = text.split(u'?');
    check(parts.size() <= 2, "target query");
    const QString& path = parts.front();

    check(consistsOf(withoutEscapes(path), isPathCharacter), "path component");
    for (const QString& segment : path.split(u'/'))
        check(segment != u"." && segment != u"..", "dot");
    // A receiver that decodes these would see a new separator or a dot segment that the segment
    // check above could not see.
    for (const char* escaped : {"%2F", "%2f", "%5C", "%5c", "%2E", "%2e"})
        check(!path.contains(QLatin1String(escaped)), "escaped separators/dot");

    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == '%') {
            check(i + 2 < text.size() && isUpperHex(text[i + 1].unicode()) && isUpperHex(text[i + 2].unicode()),
                  "percent");
            const int encoded = hexValue(text[i + 1].unicode()) * 16 + hexValue(text[i + 2].unicode());
            // Characters that need no escape must appear plainly, so each has one spelling: "%41"
            // is 4 * 16 + 1 = 65, "A", and is refused, while "%20" is 32 and passes.
            check(!isUnreserved(static_cast<char16_t>(encoded)), "encoded unreserved");
            i += 2;
            continue;
        }
        check(isTargetCharacter(c), "target character");
    }

    if (parts.size() == 1)
        return text;
    const QString& query = parts.back();
    check(!query.isEmpty(), "empty query");
    const QStringList parameters = query.split(u'&');
    // Whole "name=value" texts are compared, still encoded, by UTF-16 units: "a=1&b=2" passes and
    // "b=2&a=1" does not. Equal neighbours pass here and are left to the name check below.
    for (qsizetype i = 1; i < parameters.size(); ++i)
        check(parameters[i - 1].toStdU16String() <= parameters[i].toStdU16String(), "query order");
    QSet<QString> names;
    for (const QString& parameter : parameters) {
        const QStringList nameAndValue = parameter.split(u'=');
        // "a=1&a=2" is in order but repeats a name, so it is refused here, as are "a" and "a=b=c".
        // An empty value, as in "a=", is allowed.
        check(nameAndValue.size() == 2 && !nameAndValue[0].isEmpty() && !names.contains(nameAndValue[0]),
              "query duplicate/equal");
        names.insert(nameAndValue[0]);
        // Narrower than the scan above, which lets "/" and "?" through anywhere: inside a name or
        // value they have to be escaped.
        check(consistsOf(withoutEscapes(nameAndValue[0]), isUnreserved)
                  && consistsOf(withoutEscapes(nameAndValue[1]), isUnreserved),
              "query component");
    }
    return text;
}

} // namespace tavlimo::clipboard::protocol
