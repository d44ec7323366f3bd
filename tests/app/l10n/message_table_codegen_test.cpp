// The build refuses a message table with a gap: the generator names the key and language of
// every missing, empty, untranslated or malformed text and fails.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the real generator as a separate process on small tables and judges it by exit code, error
// output and the header it writes. A test passes its messages through tableWith, which wraps them
// into a complete table, and generate writes that table and this short template to a temporary
// directory, then starts the program. A whole table must yield the expected declarations; each
// faulty one must fail with a message that points at the fault.
const char kHeaderTemplate[] = "#pragma once\n@MESSAGE_PROPERTIES@\n@MESSAGE_GETTERS@\n@MESSAGE_METHODS@\n";

// The exit code starts at -1, so a result that was never filled in does not look like success. The
// header stays empty when the generator wrote none.
struct GeneratorRun {
    int exitCode = -1;
    QString errors;
    QString header;
};

GeneratorRun generate(const QByteArray& table)
{
    // The directory is removed on return, so all that is needed from it must be read into the
    // result first. Being new for each run, it cannot hold a header from an earlier one.
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    QFile tableFile(dir.filePath(QStringLiteral("messages.json")));
    EXPECT_TRUE(tableFile.open(QIODevice::WriteOnly));
    tableFile.write(table);
    // Closing flushes the file; the other process might otherwise read an incomplete table.
    tableFile.close();
    QFile templateFile(dir.filePath(QStringLiteral("app_localizations.h.in")));
    EXPECT_TRUE(templateFile.open(QIODevice::WriteOnly));
    templateFile.write(kHeaderTemplate);
    templateFile.close();

    QProcess generator;
    // The arguments are positional: table, template, output directory.
    generator.start(QStringLiteral(TAVLIMO_L10N_CODEGEN),
                    {tableFile.fileName(), templateFile.fileName(), dir.path()});
    EXPECT_TRUE(generator.waitForFinished(30000));
    GeneratorRun run;
    run.exitCode = generator.exitCode();
    run.errors = QString::fromUtf8(generator.readAllStandardError());
    QFile header(dir.filePath(QStringLiteral("app_localizations.h")));
    // A header that cannot be opened is no error here, since runs that are meant to fail need not
    // write one.
    if (header.open(QIODevice::ReadOnly))
        run.header = QString::fromUtf8(header.readAll());
    return run;
}

// The messages are pasted in as they are, so a caller can pass several objects separated by
// commas, or faulty ones. Each table has the languages en and de and the single configuration
// value supportEmail, which is what the texts in the tests must fit.
QByteArray tableWith(const QByteArray& messages)
{
    return "{\"languages\": [\"en\", \"de\"], \"configuration\": [\"supportEmail\"], \"groups\": [{\"title\": "
           "\"Test\", \"messages\": ["
           + messages + "]}]}";
}

TEST(MessageTableCodegenTest, AWholeTableGeneratesTheCatalogue)
{
    // Each message uses a different permitted feature: a plain text, a German text allowed to
    // equal the English, a key that is a C++ keyword, a configuration value, a parameter of any
    // type, and a plural with both forms.
    const GeneratorRun run = generate(tableWith(
        R"({"key": "cancel", "en": "Cancel", "de": "Abbrechen"},
           {"key": "ok", "en": "OK", "de": "OK", "sameAsEnglish": ["de"]},
           {"key": "delete", "en": "Delete", "de": "Löschen"},
           {"key": "mail", "en": "Write to {supportEmail}", "de": "Schreiben Sie an {supportEmail}"},
           {"key": "removeTitle", "params": ["device: any"], "en": "Remove {device}?", "de": "{device} entfernen?"},
           {"key": "devices", "params": ["count: int"], "plural": "count",
            "en": {"one": "{count} device", "other": "{count} devices"}, "de": {"one": "{count} Gerät", "other": "{count} Geräte"}})"));
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The property keeps the key as its name, while its getter is renamed, because no C++ function
    // can be called delete.
    EXPECT_TRUE(run.header.contains(QStringLiteral("Q_PROPERTY(QString delete READ deleteText CONSTANT FINAL)")));
    // The parameter type "any" becomes a const QVariant reference, whereas "int" below is passed
    // by value.
    EXPECT_TRUE(run.header.contains(QStringLiteral("Q_INVOKABLE QString removeTitle(const QVariant& device) const;")));
    EXPECT_TRUE(run.header.contains(QStringLiteral("Q_INVOKABLE QString devices(int count) const;")));
}

TEST(MessageTableCodegenTest, ATableWithAGapFailsWithTheKeyAndLanguage)
{
    // problem is only a fragment of the expected message, so the wording around it may change
    // freely.
    struct Case {
        const char* name;
        QByteArray messages;
        const char* problem;
    };
    // Each row is meant to break one rule and keep the others, so the reported problem is the
    // intended one. The row with objectName, for instance, gives "Name2" in German, because a
    // plain "Name" would also count as an untranslated copy. The repeated "de" field has to be
    // caught as such, since many JSON readers silently keep just one of the two values.
    const Case cases[] = {
        {"missing language", R"({"key": "cancel", "en": "Cancel"})",
         "message \"cancel\", language \"de\": the text is missing"},
        {"empty text", R"({"key": "cancel", "en": "Cancel", "de": ""})",
         "message \"cancel\", language \"de\": the text is empty"},
        {"untranslated copy", R"({"key": "cancel", "en": "Cancel", "de": "Cancel"})",
         "message \"cancel\", language \"de\": the text is the English one"},
        {"stale allowance", R"({"key": "cancel", "en": "Cancel", "de": "Abbrechen", "sameAsEnglish": ["de"]})",
         "listed in \"sameAsEnglish\" but the text differs"},
        {"unknown placeholder", R"({"key": "title", "params": ["device: text"], "en": "Remove {device}?", "de": "{gerät} entfernen?"})",
         "\"{gerät}\" is neither a parameter"},
        {"argument left out", R"({"key": "title", "params": ["device: text"], "en": "Remove {device}?", "de": "Entfernen?"})",
         "language \"de\": the text does not place {device}"},
        {"placeholder without parameter", R"({"key": "title", "en": "Remove {device}?", "de": "{device} entfernen?"})",
         "\"{device}\" is neither a parameter"},
        {"key twice", R"({"key": "ok", "en": "OK", "de": "Gut"}, {"key": "ok", "en": "OK", "de": "Gut"})",
         "message \"ok\": the key is defined twice"},
        {"language twice", R"({"key": "ok", "en": "OK", "de": "Gut", "de": "Okay"})",
         "field \"de\" appears twice"},
        {"misspelt language", R"({"key": "ok", "en": "OK", "de": "Gut", "dee": "Gut"})",
         "message \"ok\": unknown field \"dee\""},
        {"plural form missing", R"({"key": "devices", "params": ["count: int"], "plural": "count", "en": {"one": "{count} device", "other": "{count} devices"}, "de": {"one": "{count} Gerät"}})",
         "plural forms need both"},
        {"configuration dropped", R"({"key": "mail", "en": "Write to {supportEmail}", "de": "Schreiben Sie uns"})",
         "the same configuration values as the English one"},
        {"key hiding a member", R"({"key": "objectName", "en": "Name", "de": "Name2"})",
         "would hide a member"},
    };
    for (const Case& c : cases) {
        const GeneratorRun run = generate(tableWith(c.messages));
        EXPECT_NE(run.exitCode, 0) << c.name;
        // Checked apart from the exit code, so a generator that fails for some other reason does
        // not pass. Decoding as UTF-8 matters for the row with "{gerät}".
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.problem))) << c.name << ": " << run.errors.toStdString();
    }
}

} // namespace
