#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavlimo::l10n::codegen {

// One piece of a text: a literal run, or the parameter or configuration value put in at that
// place.
struct TextPiece {
    std::string literal;
    // Index into the message's parameters, or -1 for a literal.
    int parameter = -1;
    // Name of a configuration value (e.g. "supportEmail"), empty otherwise.
    std::string configuration;
};
using Text = std::vector<TextPiece>;

enum class ParameterType { wholeNumber, text, anyValue };

struct Parameter {
    std::string name;
    ParameterType type;
};

// The texts of one message in one language: a single form, or "one" and "other" for the
// plural message.
struct LocalizedText {
    Text one;
    Text other;
};

struct Message {
    std::string key;
    std::vector<Parameter> parameters;
    // The parameter that selects the plural form, when the message has forms.
    std::optional<int> pluralParameter;
    // Language code → texts.
    std::map<std::string, LocalizedText> texts;
};

struct MessageCatalogue {
    // In the order the table lists them; the first is the reference language.
    std::vector<std::string> languages;
    std::vector<std::string> configuration;
    std::vector<Message> messages;
};

// Every problem of a table, one per line, so that one build run reports them all.
class CatalogueError : public std::runtime_error {
public:
    explicit CatalogueError(const std::vector<std::string>& problems);
};

// Reads and checks the message table: every key named once and spelt as an identifier, every
// language's text present and non-empty, every placeholder a declared parameter and every
// parameter placed in every text, and no text left as the English one unless the entry says
// that this language writes it the same way.
MessageCatalogue readCatalogue(const std::string& json);

} // namespace tavlimo::l10n::codegen
