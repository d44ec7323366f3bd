#include "catalogue_writer.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tavlimo::l10n::codegen {

namespace {

const char kBanner[] = "// Generated from app/l10n/messages.json by tavlimo_l10n_codegen. Do not edit: change the table.\n";

// Keys that C++ reserves keep their name in QML and get "Text" appended in C++.
const std::set<std::string> kReservedWords{
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    "signals", "slots", "emit", "foreach", "forever"};

// Members of AppLocalizations and QObject that a key must not hide.
const std::set<std::string> kTakenNames{
    "localeName", "of", "lookup", "supportedLanguages", "supportEmail", "text", "compose", "languageTable",
    "metaObject", "objectName", "parent", "children", "deleteLater", "destroyed", "connect", "property",
    "setProperty", "event", "eventFilter", "tr", "qt_metacall", "qt_metacast", "staticMetaObject", "inherits",
    "thread", "blockSignals", "signalsBlocked", "findChild", "findChildren", "installEventFilter"};

std::string indentOf(const std::string& line)
{
    return line.substr(0, line.find_first_not_of(" \t"));
}

std::string cppType(ParameterType type)
{
    switch (type) {
    case ParameterType::wholeNumber:
        return "int";
    case ParameterType::text:
        return "const QString&";
    case ParameterType::anyValue:
        return "const QVariant&";
    }
    return {};
}

std::string asText(const Parameter& parameter)
{
    switch (parameter.type) {
    case ParameterType::wholeNumber:
        return "QString::number(" + parameter.name + ")";
    case ParameterType::text:
        return parameter.name;
    case ParameterType::anyValue:
        return parameter.name + ".toString()";
    }
    return {};
}

// The configuration values a message puts in, in the table's order; English decides, the
// reader has checked that every language uses the same ones.
std::vector<std::string> configurationOf(const Message& message, const std::vector<std::string>& configuration)
{
    std::set<std::string> used;
    const LocalizedText& english = message.texts.at("en");
    for (const Text* text : {&english.one, &english.other})
        for (const TextPiece& piece : *text)
            if (!piece.configuration.empty())
                used.insert(piece.configuration);
    std::vector<std::string> ordered;
    for (const std::string& name : configuration)
        if (used.count(name))
            ordered.push_back(name);
    return ordered;
}

} // namespace

std::string classSuffix(const std::string& language)
{
    std::string suffix = language;
    if (!suffix.empty())
        suffix[0] = char(std::toupper(static_cast<unsigned char>(suffix[0])));
    return suffix;
}

std::string cppLiteral(const std::string& utf8)
{
    std::string out;
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

CatalogueWriter::CatalogueWriter(const MessageCatalogue& catalogue)
    : catalogue_(catalogue)
{
    std::vector<std::string> problems;
    for (const Message& message : catalogue_.messages) {
        if (kTakenNames.count(message.key) || kTakenNames.count(getterName(message)))
            problems.push_back("message \"" + message.key + "\": the key would hide a member of AppLocalizations");
    }
    if (!problems.empty())
        throw CatalogueError(problems);
}

std::string CatalogueWriter::getterName(const Message& message) const
{
    return kReservedWords.count(message.key) ? message.key + "Text" : message.key;
}

bool CatalogueWriter::composed(const Message& message) const
{
    return !message.parameters.empty() || !configurationOf(message, catalogue_.configuration).empty();
}

std::string CatalogueWriter::templateArguments(const Message& message) const
{
    std::string arguments;
    for (const Parameter& parameter : message.parameters)
        arguments += (arguments.empty() ? "" : ", ") + asText(parameter);
    for (const std::string& name : configurationOf(message, catalogue_.configuration))
        arguments += (arguments.empty() ? "" : ", ") + name + "()";
    return "{" + arguments + "}";
}

std::string CatalogueWriter::signature(const Message& message) const
{
    std::string parameters;
    for (const Parameter& parameter : message.parameters)
        parameters += (parameters.empty() ? "" : ", ") + cppType(parameter.type) + " " + parameter.name;
    return "QString " + getterName(message) + "(" + parameters + ") const";
}

std::string CatalogueWriter::header(const std::string& headerTemplate) const
{
    std::ostringstream out;
    out << kBanner;
    std::istringstream lines(headerTemplate);
    std::string line;
    int textIndex = 0;
    std::set<std::string> filled;
    while (std::getline(lines, line)) {
        const std::string indent = indentOf(line);
        const std::string marker = line.substr(indent.size());
        if (marker == "@MESSAGE_PROPERTIES@") {
            for (const Message& message : catalogue_.messages) {
                if (message.parameters.empty())
                    out << indent << "Q_PROPERTY(QString " << message.key << " READ " << getterName(message)
                        << " CONSTANT FINAL)\n";
            }
        } else if (marker == "@MESSAGE_GETTERS@") {
            for (const Message& message : catalogue_.messages) {
                if (!message.parameters.empty())
                    continue;
                if (composed(message))
                    out << indent << signature(message) << ";\n";
                else
                    out << indent << signature(message) << " { return text(" << textIndex++ << "); }\n";
            }
        } else if (marker == "@MESSAGE_METHODS@") {
            for (const Message& message : catalogue_.messages) {
                if (!message.parameters.empty())
                    out << indent << "Q_INVOKABLE " << signature(message) << ";\n";
            }
        } else {
            out << line << "\n";
            continue;
        }
        filled.insert(marker);
    }
    if (filled.size() != 3)
        throw std::runtime_error("the header template must hold @MESSAGE_PROPERTIES@, @MESSAGE_GETTERS@ and "
                                 "@MESSAGE_METHODS@ once each");
    return out.str();
}

std::string CatalogueWriter::languageClasses() const
{
    std::ostringstream out;
    out << kBanner << "#pragma once\n\n#include \"app/l10n/app_localizations.h\"\n\nnamespace tavlimo {\n";
    for (const std::string& language : catalogue_.languages) {
        const std::string name = "AppLocalizations" + classSuffix(language);
        out << "\nclass " << name << " final : public AppLocalizations {\npublic:\n    " << name << "();\n};\n";
    }
    out << "\n} // namespace tavlimo\n";
    return out.str();
}

std::string CatalogueWriter::table(const std::string& language) const
{
    const std::string suffix = classSuffix(language);
    std::ostringstream texts;
    std::ostringstream pieces;
    std::ostringstream templates;
    int pieceCount = 0;
    auto emitTemplate = [&](const Message& message, const Text& text, const char* form) {
        const int first = pieceCount;
        const size_t parameterCount = message.parameters.size();
        const std::vector<std::string> configuration = configurationOf(message, catalogue_.configuration);
        for (const TextPiece& piece : text) {
            int argument = piece.parameter;
            if (!piece.configuration.empty())
                argument = int(parameterCount
                               + (std::find(configuration.begin(), configuration.end(), piece.configuration)
                                  - configuration.begin()));
            if (argument < 0)
                pieces << "    {u\"" << cppLiteral(piece.literal) << "\", -1},\n";
            else
                pieces << "    {{}, " << argument << "},\n";
            ++pieceCount;
        }
        templates << "    {k" << suffix << "Pieces + " << first << ", " << (pieceCount - first) << "}, // "
                  << message.key << form << "\n";
    };
    for (const Message& message : catalogue_.messages) {
        const LocalizedText& text = message.texts.at(language);
        if (!composed(message)) {
            texts << "    u\"" << cppLiteral(text.one.front().literal) << "\", // " << message.key << "\n";
        } else if (message.pluralParameter) {
            emitTemplate(message, text.one, " (one)");
            emitTemplate(message, text.other, " (other)");
        } else {
            emitTemplate(message, text.one, "");
        }
    }
    std::ostringstream out;
    out << "constexpr QStringView k" << suffix << "Texts[] = {\n" << texts.str() << "};\n\n";
    out << "constexpr l10n::MessagePiece k" << suffix << "Pieces[] = {\n" << pieces.str() << "};\n\n";
    out << "constexpr l10n::MessageTemplate k" << suffix << "Templates[] = {\n" << templates.str() << "};\n\n";
    out << "constexpr l10n::MessageTable k" << suffix << "Table{u\"" << language << "\", k" << suffix << "Texts, k"
        << suffix << "Templates};\n\n";
    return out.str();
}

std::string CatalogueWriter::tables() const
{
    std::ostringstream out;
    out << kBanner << "#include \"app/l10n/app_localizations.h\"\n"
        << "#include \"app/l10n/app_localizations_languages.h\"\n"
        << "#include \"app/l10n/message_table.h\"\n"
        << "#include \"app/l10n/plural_rule.h\"\n\n"
        << "namespace tavlimo {\n\nnamespace {\n\n";
    for (const std::string& language : catalogue_.languages)
        out << "// " << language << "\n\n" << table(language);
    out << "} // namespace\n\n";

    for (const std::string& language : catalogue_.languages) {
        const std::string name = "AppLocalizations" + classSuffix(language);
        out << name << "::" << name << "()\n    : AppLocalizations(k" << classSuffix(language) << "Table)\n{\n}\n\n";
    }

    int templateIndex = 0;
    for (const Message& message : catalogue_.messages) {
        if (!composed(message))
            continue;
        std::string body;
        const std::string arguments = templateArguments(message);
        if (message.pluralParameter) {
            const std::string count = message.parameters[size_t(*message.pluralParameter)].name;
            body = "compose(l10n::PluralRule::selectsOne(localeName(), " + count + ") ? "
                   + std::to_string(templateIndex) + " : " + std::to_string(templateIndex + 1) + ", " + arguments
                   + ")";
            templateIndex += 2;
        } else {
            body = "compose(" + std::to_string(templateIndex) + ", " + arguments + ")";
            templateIndex += 1;
        }
        std::string definition = signature(message);
        definition.insert(std::string("QString ").size(), "AppLocalizations::");
        out << definition << "\n{\n    return " << body << ";\n}\n\n";
    }

    // The lookup compares a canonical language code with the languages in alphabetical order.
    std::vector<std::string> ordered = catalogue_.languages;
    std::sort(ordered.begin(), ordered.end());
    out << "const AppLocalizations* AppLocalizations::languageTable(QStringView languageCode)\n{\n";
    for (const std::string& language : ordered) {
        out << "    if (languageCode == u\"" << language << "\") {\n"
            << "        static const AppLocalizations" << classSuffix(language) << " table;\n"
            << "        return &table;\n    }\n";
    }
    out << "    return nullptr;\n}\n\n} // namespace tavlimo\n";
    return out.str();
}

} // namespace tavlimo::l10n::codegen
