#pragma once

#include "message_catalogue.h"

#include <string>

namespace tavlimo::l10n::codegen {

// The C++ sources of a checked catalogue: the AppLocalizations header (its hand-written frame
// with one property or method per message put in at the template's markers), one class per
// language, and the language tables.
class CatalogueWriter {
public:
    explicit CatalogueWriter(const MessageCatalogue& catalogue);

    // Fills the lines "@MESSAGE_PROPERTIES@", "@MESSAGE_GETTERS@" and "@MESSAGE_METHODS@".
    std::string header(const std::string& headerTemplate) const;
    std::string languageClasses() const;
    std::string tables() const;

private:
    std::string getterName(const Message& message) const;
    bool composed(const Message& message) const;
    std::string templateArguments(const Message& message) const;
    std::string signature(const Message& message) const;
    std::string table(const std::string& language) const;

    const MessageCatalogue& catalogue_;
};

// "de" → "De": the suffix of the language's class name.
std::string classSuffix(const std::string& language);
// The text as the body of a u"" literal.
std::string cppLiteral(const std::string& utf8);

} // namespace tavlimo::l10n::codegen
