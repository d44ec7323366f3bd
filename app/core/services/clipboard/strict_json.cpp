/*
 * Turns one text into a Json tree by recursive descent, with a single cursor, position_, that only
 * moves forward. parse() starts readValue(), which picks the object, array or string reader by the
 * first non-blank character, and the object and array readers call it again for what they hold. A
 * string is first scanned for its closing quote, then decoded, then checked for surrogates.
 * Refusals go through fail(), which throws, so the caller gets a whole tree or none.
 */
#include "app/core/services/clipboard/strict_json.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/utils/secret_bytes.h"

#include <unordered_set>
#include <utility>

namespace tavlimo::clipboard {

namespace {

[[noreturn]] void fail(const char* message) { throw ProtocolError(QString::fromLatin1(message)); }

// Counts one level of nesting for as long as a readValue() call lasts, and gives it back on return
// and on a throw alike.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth)
    {
        // Scalars count as a level too: 64 nested arrays pass when the innermost is empty, but a
        // string inside the 64th is level 65 and is refused.
        if (++depth_ > StrictJson::kMaxDepth) {
            // A destructor does not run for an object whose constructor throws, so the count is
            // put back by hand.
            --depth_;
            fail("JSON nesting limit");
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

int hexDigit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The standard JSON string rules (RFC 8259) over the quoted text, quotes excluded. They accept
// non-canonical escapes such as "\u0041" and "\/", and refuse raw control characters.
QString decodeJsonString(QStringView quoted)
{
    QString out;
    out.reserve(quoted.size());
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        const char16_t c = quoted[i].unicode();
        if (c < 0x20)
            fail("string control character");
        if (c != '\\') {
            out.append(QChar(c));
            continue;
        }
        const char16_t escape = quoted[++i].unicode(); // a backslash never ends the scanned text
        switch (escape) {
        case '"': out.append(u'"'); break;
        case '\\': out.append(u'\\'); break;
        case '/': out.append(u'/'); break;
        case 'b': out.append(u'\b'); break;
        case 'f': out.append(u'\f'); break;
        case 'n': out.append(u'\n'); break;
        case 'r': out.append(u'\r'); break;
        case 't': out.append(u'\t'); break;
        case 'u': {
            if (i + 4 >= quoted.size())
                fail("string escape");
            int unit = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = hexDigit(quoted[i + k].unicode());
                if (digit < 0)
                    fail("string escape");
                // The digits 0, 0, 4, 1 give 0, 0, 4, 65, which is "A".
                unit = unit * 16 + digit;
            }
            // Half of a surrogate pair is appended as it is; two such escapes in a row form the
            // pair, and requireNoLoneSurrogate() judges the result.
            out.append(QChar(static_cast<char16_t>(unit)));
            i += 4;
            break;
        }
        default:
            fail("string escape");
        }
    }
    return out;
}

// Works on decoded text, since escapes can produce surrogates too. UTF-8 has no form for a lone
// one, so the later conversion would alter the text.
void requireNoLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            fail("surrogate");
    }
}

// ordered_json's own insertion looks for an existing key first, which makes a large object
// quadratic; duplicates are already excluded here, so members are appended directly.
void appendMember(Json& object, std::string key, Json value)
{
    // The ordered map derives from its vector, and the cast reaches the vector's own emplace_back,
    // which does no key search. The caller must have ruled out duplicates.
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

} // namespace

StrictJson::StrictJson(QString text)
    : text_(std::move(text))
{
    if (text_.size() > kMaxLength)
        fail("JSON size limit");
}

StrictJson::~StrictJson()
{
    // Writing to a shared QString first makes a private copy, so wiping shared text would clear
    // only that copy.
    if (text_.isDetached())
        wipeText(text_);
}

Json StrictJson::parse()
{
    Json value = readValue();
    skipWhitespace();
    if (!atEnd())
        fail("trailing");
    return value;
}

void StrictJson::skipWhitespace()
{
    while (!atEnd()) {
        const char16_t c = peek();
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return;
        ++position_;
    }
}

Json StrictJson::readValue()
{
    const DepthGuard depth(depth_);
    skipWhitespace();
    if (atEnd())
        fail("eof");
    switch (peek()) {
    case '"':
        return Json(readString());
    case '{':
        return readObject();
    case '[':
        return readArray();
    default:
        break;
    }
    const QStringView rest = QStringView(text_).mid(position_);
    // Only the prefix is compared. In "truex" four units are consumed and the caller then refuses
    // the "x".
    if (rest.startsWith(u"true")) {
        position_ += 4;
        return Json(true);
    }
    if (rest.startsWith(u"false")) {
        position_ += 5;
        return Json(false);
    }
    if (rest.startsWith(u"null")) {
        position_ += 4;
        return Json(nullptr);
    }
    fail("invalid JSON or forbidden number");
}

Json StrictJson::readObject()
{
    ++position_; // "{"
    Json object = Json::object();
    skipWhitespace();
    if (!atEnd() && peek() == '}') {
        ++position_;
        return object;
    }
    std::unordered_set<std::string> keys;
    for (;;) {
        skipWhitespace();
        if (atEnd() || peek() != '"')
            fail("key");
        std::string key = readString();
        if (!keys.insert(key).second)
            fail("duplicate key");
        skipWhitespace();
        if (atEnd() || peek() != ':')
            fail("colon");
        ++position_;
        Json value = readValue();
        appendMember(object, std::move(key), std::move(value));
        skipWhitespace();
        if (atEnd())
            fail("object");
        const char16_t next = peek();
        ++position_;
        if (next == '}')
            return object;
        // After a comma the loop demands another quoted key, which refuses a trailing comma.
        if (next != ',')
            fail("comma");
    }
}

Json StrictJson::readArray()
{
    ++position_; // "["
    Json array = Json::array();
    skipWhitespace();
    if (!atEnd() && peek() == ']') {
        ++position_;
        return array;
    }
    for (;;) {
        array.push_back(readValue());
        skipWhitespace();
        if (atEnd())
            fail("array");
        const char16_t next = peek();
        ++position_;
        if (next == ']')
            return array;
        if (next != ',')
            fail("comma");
    }
}

std::string StrictJson::readString()
{
    const qsizetype open = position_;
    qsizetype i = open + 1;
    // An escape is skipped as two units, so an escaped quote does not end the string. A backslash
    // at the very end takes i past the text and is refused below; decodeJsonString() relies on
    // that when it reads the unit after a backslash.
    while (i < text_.size() && text_[i] != u'"')
        i += text_[i] == u'\\' ? 2 : 1;
    if (i >= text_.size())
        fail("string");
    position_ = i + 1;
    const QString decoded = decodeJsonString(QStringView(text_).mid(open + 1, i - open - 1));
    requireNoLoneSurrogate(decoded);
    return decoded.toStdString();
}

} // namespace tavlimo::clipboard
