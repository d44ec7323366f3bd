// Turns the message table into the C++ sources of AppLocalizations. Any problem of the table
// (a missing or empty text, an unknown placeholder, an untranslated copy of the English text)
// is printed and fails the build.
#include "catalogue_writer.h"
#include "message_catalogue.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes only when the content changed, so that an unchanged table rebuilds nothing.
void writeFile(const std::string& path, const std::string& content)
{
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
        std::ostringstream current;
        current << existing.rdbuf();
        if (current.str() == content)
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: tavlimo_l10n_codegen MESSAGES.json HEADER_TEMPLATE OUTPUT_DIR\n";
        return 2;
    }
    const std::string table = argv[1];
    const std::string outputDir = argv[3];
    try {
        using namespace tavlimo::l10n::codegen;
        const MessageCatalogue catalogue = readCatalogue(readFile(table));
        const CatalogueWriter writer(catalogue);
        writeFile(outputDir + "/app_localizations.h", writer.header(readFile(argv[2])));
        writeFile(outputDir + "/app_localizations_languages.h", writer.languageClasses());
        writeFile(outputDir + "/app_localizations_tables.cpp", writer.tables());
    } catch (const std::exception& error) {
        std::cerr << table << ":\n" << error.what() << "\n";
        return 1;
    }
    return 0;
}
