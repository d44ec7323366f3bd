/*
 * Turns the JSON message table into a MessageCatalogue, or throws a CatalogueError that joins the
 * recorded problems into one message. The parse comes first and ends the run if it recorded a
 * problem. Languages, configuration and groups are then read in that order, because messages are
 * checked against both earlier lists. Texts are cut into literal, parameter and configuration
 * pieces, and a message's translations are compared with its English text once they are all read.
 * The checks share one problem list, and the catalogue is handed out only while that list is
 * empty, so CatalogueWriter can rely on the rules kept here.
 */
#include "message_catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <set>

namespace tavlimo::l10n::codegen {

namespace {

using Json = nlohmann::ordered_json;

// Codes are compared exactly, so "EN" is refused. CatalogueWriter also builds class and table
// names from them, so a new code must be usable inside a C++ identifier; one with a hyphen would
// not be.
const std::set<std::string> kKnownLanguages{"en", "zh", "ja", "ko", "es", "fr", "de", "pt"};
// Used with regex_match, so the whole name has to fit. Keys and configuration names are written
// into the generated C++ as identifiers, which is why spaces, hyphens and a leading capital or
// digit are refused.
const std::regex kIdentifier("[a-z][A-Za-z0-9]*");

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::optional<ParameterType> parameterType(const std::string& name)
{
    if (name == "int")
        return ParameterType::wholeNumber;
    if (name == "text")
        return ParameterType::text;
    if (name == "any")
        return ParameterType::anyValue;
    return std::nullopt;
}

// Compares piece by piece, parameters by index and configuration values by name. A text that is
// only "{name}" is therefore equal to an English "{name}" and counts as untranslated unless the
// entry lists the language.
bool sameText(const Text& a, const Text& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].literal != b[i].literal || a[i].parameter != b[i].parameter
            || a[i].configuration != b[i].configuration)
            return false;
    }
    return true;
}

// Collects the problems of one table; every check adds to it and reading goes on, so that a
// translator sees every missing text of a run at once.
class CatalogueReader {
public:
    // Meant for one call per reader: the lists and keys grow as the table is read, and the
    // catalogue is moved out at the end.
    MessageCatalogue read(const std::string& source)
    {
        Json document = parse(source);
        // A failed parse yields a null document, which would only add a misleading complaint about
        // the table's shape, so parse problems are thrown on their own.
        if (!problems_.empty())
            throw CatalogueError(problems_);
        if (!document.is_object()) {
            fail("the table is not a JSON object");
            throw CatalogueError(problems_);
        }
        expectOnly(document, {"languages", "configuration", "groups"}, "the table");
        readLanguages(document);
        readConfiguration(document);
        readGroups(document);
        if (!problems_.empty())
            throw CatalogueError(problems_);
        return std::move(catalogue_);
    }

private:
    // Records the problem without stopping anything; the caller has to return or continue itself
    // when the value at hand cannot be used further.
    void fail(const std::string& problem) { problems_.push_back(problem); }

    Json parse(const std::string& source)
    {
        // A key written twice in one object would silently lose one of its texts.
        std::vector<std::set<std::string>> open;
        // Keeps one set of field names for each object still open, the innermost last. The same
        // name may thus appear in two different messages, while a second "de" within one message
        // is caught.
        auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::object_start)
                open.emplace_back();
            else if (event == Json::parse_event_t::object_end && !open.empty())
                open.pop_back();
            else if (event == Json::parse_event_t::key && !open.empty()) {
                const std::string name = parsed.get<std::string>();
                if (!open.back().insert(name).second)
                    fail("field \"" + name + "\" appears twice in one object");
            }
            // Returning true keeps the parsed element; false would make the parser drop it from
            // the document.
            return true;
        };
        try {
            return Json::parse(source, callback);
        } catch (const Json::exception& error) {
            fail(std::string("not valid JSON: ") + error.what());
            return Json();
        }
    }

    // Catches misspelt optional fields: a "plurals" in a message would otherwise be ignored and
    // the message silently treated as having no plural.
    void expectOnly(const Json& object, const std::set<std::string>& allowed, const std::string& where)
    {
        for (const auto& [name, value] : object.items()) {
            if (!allowed.count(name))
                fail(where + ": unknown field \"" + name + "\"");
        }
    }

    void readLanguages(const Json& document)
    {
        // The contains test has to come first, since operator[] on a const object must not be
        // given a missing key.
        const Json* languages = document.contains("languages") ? &document["languages"] : nullptr;
        if (!languages || !languages->is_array() || languages->empty()) {
            fail("\"languages\" must list the language codes, English first");
            return;
        }
        for (const Json& code : *languages) {
            if (!code.is_string() || !kKnownLanguages.count(code.get<std::string>())) {
                fail("\"languages\": " + code.dump() + " is not a language the application speaks");
                continue;
            }
            const std::string value = code.get<std::string>();
            if (std::find(catalogue_.languages.begin(), catalogue_.languages.end(), value)
                != catalogue_.languages.end())
                fail("\"languages\": \"" + value + "\" is listed twice");
            else
                catalogue_.languages.push_back(value);
        }
        // Looks at the accepted codes, not the raw list: ["de", "en"] fails here, while ["xx",
        // "en"] is reported only for "xx". An empty result fails too, and the test for it protects
        // front().
        if (catalogue_.languages.empty() || catalogue_.languages.front() != "en")
            fail("\"languages\": English must come first, it is the reference for every other language");
    }

    void readConfiguration(const Json& document)
    {
        if (!document.contains("configuration"))
            return;
        const Json& names = document["configuration"];
        if (!names.is_array()) {
            fail("\"configuration\" must be a list of names");
            return;
        }
        for (const Json& name : names) {
            if (!name.is_string() || !std::regex_match(name.get<std::string>(), kIdentifier))
                fail("\"configuration\": " + name.dump() + " is not an identifier");
            else
                catalogue_.configuration.push_back(name.get<std::string>());
        }
    }

    void readGroups(const Json& document)
    {
        if (!document.contains("groups") || !document["groups"].is_array()) {
            fail("\"groups\" must be a list");
            return;
        }
        // Groups only structure the table. Their messages are appended to one flat list in table
        // order, and CatalogueWriter numbers its texts and templates by that order.
        for (const Json& group : document["groups"]) {
            if (!group.is_object() || !group.contains("title") || !group["title"].is_string()
                || !group.contains("messages") || !group["messages"].is_array()) {
                fail("every group needs a \"title\" and a list of \"messages\"");
                continue;
            }
            expectOnly(group, {"title", "messages"}, "group \"" + group["title"].get<std::string>() + "\"");
            for (const Json& entry : group["messages"])
                readMessage(entry);
        }
    }

    void readMessage(const Json& entry)
    {
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string()) {
            // There is no key to name the message by, so the start of its JSON, cut at 80 bytes,
            // tells the translator which entry is meant.
            fail("a message without a \"key\": " + entry.dump().substr(0, 80));
            return;
        }
        Message message;
        message.key = entry["key"].get<std::string>();
        const std::string where = "message \"" + message.key + "\"";
        if (!std::regex_match(message.key, kIdentifier))
            fail(where + ": the key must be a camel-case identifier");
        // A repeated key is reported but the entry is still read, so problems in its own texts
        // show up in the same run.
        if (!keys_.insert(message.key).second)
            fail(where + ": the key is defined twice");

        std::set<std::string> allowed{"key", "params", "plural", "sameAsEnglish"};
        // Language codes are themselves field names of a message, so a text under a code that
        // "languages" does not list is reported as an unknown field.
        allowed.insert(catalogue_.languages.begin(), catalogue_.languages.end());
        expectOnly(entry, allowed, where);

        // The order matters: the plural is looked up among the parameters, texts need both to be
        // parsed, and the comparison with English needs the texts of all languages.
        readParameters(entry, where, message);
        readPlural(entry, where, message);
        for (const std::string& language : catalogue_.languages)
            readText(entry, where, language, message);
        checkAgainstEnglish(entry, where, message);
        catalogue_.messages.push_back(std::move(message));
    }

    void readParameters(const Json& entry, const std::string& where, Message& message)
    {
        if (!entry.contains("params"))
            return;
        if (!entry["params"].is_array()) {
            fail(where + ": \"params\" must be a list of \"name: type\"");
            return;
        }
        static const std::regex declaration("([a-z][A-Za-z0-9]*): (int|text|any)");
        for (const Json& item : entry["params"]) {
            std::smatch match;
            // The match results point into this string, so it must stay alive until the name and
            // type have been taken from them.
            const std::string text = item.is_string() ? item.get<std::string>() : item.dump();
            if (!item.is_string() || !std::regex_match(text, match, declaration)) {
                fail(where + ": parameter \"" + text + "\" is not \"name: int|text|any\"");
                continue;
            }
            const std::string name = match[1];
            const bool taken = std::any_of(message.parameters.begin(), message.parameters.end(),
                                           [&](const Parameter& p) { return p.name == name; });
            // A placeholder carries just a name and parameters are looked up first, so a parameter
            // named like a configuration value would hide that value.
            const bool configured = std::find(catalogue_.configuration.begin(), catalogue_.configuration.end(), name)
                                    != catalogue_.configuration.end();
            if (taken || configured)
                fail(where + ": parameter \"" + name + "\" is already declared");
            else
                message.parameters.push_back({name, *parameterType(match[2])});
        }
    }

    void readPlural(const Json& entry, const std::string& where, Message& message)
    {
        if (!entry.contains("plural"))
            return;
        const std::string name = entry["plural"].is_string() ? entry["plural"].get<std::string>() : std::string();
        // The position is stored, not the name, because CatalogueWriter indexes the message's
        // parameters with it. A parameter of type text or any is passed over, as the plural choice
        // needs a number.
        for (size_t i = 0; i < message.parameters.size(); ++i) {
            if (message.parameters[i].name == name && message.parameters[i].type == ParameterType::wholeNumber) {
                message.pluralParameter = int(i);
                return;
            }
        }
        fail(where + ": \"plural\" must name a whole-number parameter");
    }

    // On a missing or wrongly shaped value nothing is stored for the language, and
    // checkAgainstEnglish later skips languages without an entry.
    void readText(const Json& entry, const std::string& where, const std::string& language, Message& message)
    {
        const std::string at = where + ", language \"" + language + "\"";
        if (!entry.contains(language)) {
            fail(at + ": the text is missing");
            return;
        }
        const Json& value = entry[language];
        LocalizedText texts;
        if (value.is_string()) {
            texts.one = parseText(value.get<std::string>(), at, message);
            // A single string fills both forms, so a plural message in a language without separate
            // forms still yields its two templates, and later comparisons can look at both forms
            // without a special case.
            texts.other = texts.one;
        } else if (value.is_object() && message.pluralParameter) {
            expectOnly(value, {"one", "other"}, at);
            if (!value.contains("one") || !value["one"].is_string() || !value.contains("other")
                || !value["other"].is_string()) {
                fail(at + ": plural forms need both \"one\" and \"other\" texts");
                return;
            }
            texts.one = parseText(value["one"].get<std::string>(), at + " (one)", message);
            texts.other = parseText(value["other"].get<std::string>(), at + " (other)", message);
        } else {
            fail(at + ": the text must be a string" + (message.pluralParameter ? " or plural forms" : ""));
            return;
        }
        message.texts[language] = std::move(texts);
    }

    // Splits at the placeholders: with parameters name and count, "Hi {name}: {count}" becomes "Hi
    // ", parameter 0, ": ", parameter 1. Two literals never follow each other, and a text without
    // placeholders is exactly one literal, which CatalogueWriter counts on when it takes the front
    // piece. Braces cannot be written as plain text. After a failure the pieces may be incomplete,
    // but the recorded problem keeps them from leaving the reader.
    Text parseText(const std::string& text, const std::string& at, const Message& message)
    {
        Text pieces;
        if (text.empty()) {
            fail(at + ": the text is empty");
            return pieces;
        }
        std::vector<bool> placed(message.parameters.size(), false);
        std::string literal;
        for (size_t i = 0; i < text.size(); ++i) {
            // The scan goes byte by byte through UTF-8. Bytes of multi-byte characters are 0x80 or
            // above, so they cannot be mistaken for a brace, and the unsigned type keeps them from
            // comparing as negative and failing the control character test.
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 && c != '\n') {
                fail(at + ": control character in the text");
                return pieces;
            }
            if (c == '}') {
                fail(at + ": \"}\" without \"{\"");
                return pieces;
            }
            if (c != '{') {
                literal += text[i];
                continue;
            }
            const size_t end = text.find('}', i);
            // An unclosed "{" gives an empty name. No parameter or configuration value can have
            // one, as both patterns require a letter, so the failure below returns before the
            // missing end position is used.
            const std::string name = end == std::string::npos ? std::string() : text.substr(i + 1, end - i - 1);
            TextPiece piece;
            for (size_t p = 0; p < message.parameters.size(); ++p) {
                if (message.parameters[p].name == name) {
                    piece.parameter = int(p);
                    placed[p] = true;
                }
            }
            if (piece.parameter < 0) {
                if (std::find(catalogue_.configuration.begin(), catalogue_.configuration.end(), name)
                    == catalogue_.configuration.end()) {
                    fail(at + ": \"{" + name + "}\" is neither a parameter of the message nor a configuration value");
                    return pieces;
                }
                // The parameter index stays -1 for a configuration value; the non-empty name is
                // what sets the piece apart from a literal.
                piece.configuration = name;
            }
            // The text collected before the placeholder goes in first to keep the order; a
            // placeholder at the start or right after another one adds no empty literal.
            if (!literal.empty())
                pieces.push_back({literal, -1, {}});
            literal.clear();
            pieces.push_back(piece);
            // Moves to the closing brace; the loop's increment then steps past it, so that brace
            // never reaches the check for a stray one.
            i = end;
        }
        if (!literal.empty())
            pieces.push_back({literal, -1, {}});
        // Runs for each form separately, so a "one" text must place the count as well: "One file"
        // fails where "{count} file" passes. Placing a parameter twice is allowed.
        for (size_t p = 0; p < placed.size(); ++p) {
            if (!placed[p])
                fail(at + ": the text does not place {" + message.parameters[p].name + "}");
        }
        return pieces;
    }

    // Joins the names of both forms into a set, so neither their order nor how often a value
    // appears makes two languages differ.
    static std::set<std::string> configurationUsed(const LocalizedText& texts)
    {
        std::set<std::string> names;
        for (const Text* text : {&texts.one, &texts.other})
            for (const TextPiece& piece : *text)
                if (!piece.configuration.empty())
                    names.insert(piece.configuration);
        return names;
    }

    void checkAgainstEnglish(const Json& entry, const std::string& where, const Message& message)
    {
        std::set<std::string> same;
        if (entry.contains("sameAsEnglish")) {
            for (const Json& code : entry["sameAsEnglish"]) {
                if (!code.is_string() || code.get<std::string>() == "en")
                    fail(where + ": \"sameAsEnglish\" lists " + code.dump());
                else
                    same.insert(code.get<std::string>());
            }
        }
        // Without an English text there is nothing to compare with, and readText has already
        // reported it.
        const auto english = message.texts.find("en");
        if (english == message.texts.end())
            return;
        for (const std::string& language : catalogue_.languages) {
            const auto text = message.texts.find(language);
            if (language == "en" || text == message.texts.end())
                continue;
            const std::string at = where + ", language \"" + language + "\"";
            // CatalogueWriter takes the argument list from the English text and numbers every
            // language's pieces by it, so a value used in only one translation would have no
            // argument to point at.
            if (configurationUsed(text->second) != configurationUsed(english->second))
                fail(at + ": the text must use the same configuration values as the English one");
            // Both forms have to match; a plural message with only one form translated does not
            // count as a copy.
            const bool identical
                = sameText(text->second.one, english->second.one) && sameText(text->second.other, english->second.other);
            if (identical && !same.count(language))
                fail(at + ": the text is the English one; translate it, or list the language in \"sameAsEnglish\"");
            // Keeps the exceptions current: once a listed language gets its own text, the entry
            // has to drop it from the list.
            if (!identical && same.count(language))
                fail(at + ": listed in \"sameAsEnglish\" but the text differs from the English one");
        }
    }

    MessageCatalogue catalogue_;
    // Shared by all groups, because every key becomes a member of the same generated class.
    std::set<std::string> keys_;
    std::vector<std::string> problems_;
};

} // namespace

// The whole list becomes the what() text, which main prints below the table's path.
CatalogueError::CatalogueError(const std::vector<std::string>& problems)
    : std::runtime_error(join(problems))
{
}

MessageCatalogue readCatalogue(const std::string& json)
{
    return CatalogueReader().read(json);
}

} // namespace tavlimo::l10n::codegen
