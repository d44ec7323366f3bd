// The message catalogue: every key answers in every language, arguments land where each
// language puts them, texts keep their quotes and line breaks, and the one plural message
// follows each language's rule.
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_languages.h"
#include "app/l10n/supported_locales.h"
#include "tests/support/qt_printers.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Checks the catalogue as C++ and as QML see it. One test walks the meta object, so a newly added
// text is read in each supported language without being listed here; others compare exact English
// texts, with and without arguments. The last two go through the QML engine and through a window's
// locale property, the way views reach their table. The tables are shared objects that the tests
// only read.
const AppLocalizations& table(const char* language)
{
    return lookupAppLocalizations(QString::fromLatin1(language));
}

// Keeps addresses, not copies, so the tables handed out by lookup must outlast the list. The
// languages come from SupportedLocales, so a language added there is covered without a change
// here.
QList<const AppLocalizations*> everyTable()
{
    QList<const AppLocalizations*> tables;
    for (const QString& language : SupportedLocales::languages())
        tables << &AppLocalizations::lookup(language);
    return tables;
}

TEST(AppLocalizationsTest, EveryKeyHasATextInEveryLanguage)
{
    // Starting at the offsets leaves out what QObject itself declares, such as objectName, so only
    // the catalogue's own members are counted.
    const QMetaObject& meta = AppLocalizations::staticMetaObject;
    int properties = 0;
    // The comparison adds 1 for each property that is a message and 0 for localeName, which names
    // the table and is not a text.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        properties += QString::fromLatin1(meta.property(i).name()) != QLatin1String("localeName");
    // Only invokable methods count; signals and slots report another method type.
    int methods = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods += meta.method(i).methodType() == QMetaMethod::Method;
    // With the window's encryption notice, the update row's two notes (package manager, from source),
    // the server's wait for a network with its hint, and the missing account service.
    EXPECT_EQ(properties, 340);
    // Both totals are exact, so adding or removing a message means changing the matching number
    // here.
    EXPECT_EQ(methods, 28); // with the short id on trusted devices that share a name

    // Only properties are read this way, because the methods need arguments. localeName is read
    // along with them and must not be empty either. A failure names the locale and the property.
    for (const AppLocalizations* texts : everyTable()) {
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            EXPECT_FALSE(property.read(texts).toString().isEmpty()) << texts->localeName().toStdString() << " "
                                                                    << property.name();
        }
    }
}

TEST(AppLocalizationsTest, TextsKeepTheirQuotesLineBreaksAndSpaces)
{
    const AppLocalizations& en = table("en");
    EXPECT_EQ(en.accountDeleteWarningBody(),
              QStringLiteral("This deletes your Orvanta account. Afterwards:\n\n"
                             "• You will be signed out of every app that uses your Orvanta account\n"
                             "• Automatic connection between your devices will stop\n"
                             "• Data inside each app must be deleted separately in that app\n\n"
                             "Tavlimo itself does not store your transferred content on any server."));
    EXPECT_EQ(en.trustedDeviceRemoveConfirm(QStringLiteral("Office Mac")),
              QStringLiteral("\"Office Mac\" will need a connection code again next time."));
    // The trailing space belongs to the text: trimming it would run the joined names together
    // after the comma.
    EXPECT_EQ(en.clipboardSourceSeparator(), QStringLiteral(", "));
    // This text ends in the single ellipsis character, while the next one has three separate dots.
    // Neither may be turned into the other.
    EXPECT_EQ(en.exportFile(), QStringLiteral("Export\u2026"));
    EXPECT_EQ(en.gettingAddress(), QStringLiteral("Getting address..."));
    // The property is called delete in QML, but that word is reserved in C++, so the getter has a
    // name of its own.
    EXPECT_EQ(en.deleteText(), QStringLiteral("Delete"));
    // The expected text is put together from supportEmail(), so the test holds whatever address is
    // configured.
    EXPECT_EQ(en.unableToLaunchEmailApp(),
              QStringLiteral("Unable to launch email application. Please send email manually to ")
                  + AppLocalizations::supportEmail());
}

TEST(AppLocalizationsTest, InsertsArgumentsAsGivenWithoutTrimming)
{
    const AppLocalizations& en = table("en");
    struct Case {
        QString actual;
        QString expected;
    };
    // The calls run while this array is built, and the loop only compares finished texts.
    // Arguments are not checked or tidied: -1 gives "-1d ago", an empty name leaves the space
    // after the colon, and a name with two leading spaces ends up three spaces behind the colon.
    // Numbers and strings are both accepted where the parameter is a QVariant, so 7 reads "Remove
    // 7?".
    const Case cases[] = {
        {en.filePreparingWithProgress(QStringLiteral("42")), QStringLiteral("Preparing 42%")},
        {en.fileSizeInfo(QStringLiteral("Audio"), QStringLiteral("1.5 MB")), QStringLiteral("Audio, Size: 1.5 MB")},
        {en.serverStatusPort(QStringLiteral("Running"), QStringLiteral("5151")), QStringLiteral("Running · Port 5151")},
        {en.rejectRemainingConnections(QStringLiteral("3")), QStringLiteral("Reject remaining 3 connections")},
        {en.verifyingMultipleDevicesConnection(QStringLiteral("2")),
         QStringLiteral("2 devices are trying to connect, please confirm the verification code:")},
        {en.clipboardViewAll(12), QStringLiteral("View all (12)")},
        {en.clipboardThisDeviceNamed(QStringLiteral("Mac")), QStringLiteral("This Mac")},
        {en.accountResendCodeCountdown(59), QStringLiteral("Resend (59s)")},
        {en.timeHoursAgo(3), QStringLiteral("3h ago")},
        {en.timeDaysAgo(-1), QStringLiteral("-1d ago")},
        {en.cannotOpenFile(QString()), QStringLiteral("Cannot open this file: ")},
        {en.cannotPreviewFile(QStringLiteral("  spaced  ")), QStringLiteral("Cannot preview this file:   spaced  ")},
        // An argument is put in as it stands: braces in it are not read as placeholders.
        {en.clipboardRemoveTitle(QStringLiteral("{device}")), QStringLiteral("Remove {device}?")},
        {en.clipboardRemoveTitle(QVariant(7)), QStringLiteral("Remove 7?")},
        {en.disconnectConfirm(QStringLiteral("Desk")),
         QStringLiteral("Are you sure you want to disconnect from device \"Desk\"?")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// English takes the singular for exactly 1, so 0 falls to the other form and reads "0 devices".
// Each row carries its language, so rows for other tables can be added without touching the loop.
TEST(AppLocalizationsTest, ThePluralMessageFollowsEachLanguagesRule)
{
    struct Case {
        const char* language;
        int count;
        const char* expected;
    };
    const Case cases[] = {
        {"en", 1, "1 device"}, {"en", 0, "0 devices"}, {"en", 2, "2 devices"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table(c.language).clipboardDevicesCount(c.count), QString::fromUtf8(c.expected))
            << c.language << " " << c.count;
}

TEST(AppLocalizationsTest, ViewsReadPropertiesAndCallMethods)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // texts is a required property, so creation fails unless it is supplied with the initial
    // properties. After a dot, delete is an ordinary member name in QML, which is why the key can
    // keep it. The count is a script number that is converted to the method's int.
    component.setData("import QtQml\n"
                      "QtObject {\n"
                      "    required property var texts\n"
                      "    property string word: texts.delete\n"
                      "    property string title: texts.connectionVerification\n"
                      "    property string sentence: texts.disconnectConfirm(\"Desk\")\n"
                      "    property string count: texts.clipboardDevicesCount(2)\n"
                      "}\n",
                      QUrl());
    // The property takes a non-const object pointer, hence the cast; the bindings only read
    // properties and call const getters on the table.
    std::unique_ptr<QObject> view(component.createWithInitialProperties(
        {{QStringLiteral("texts"), QVariant::fromValue(const_cast<AppLocalizations*>(&table("en")))}}));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_EQ(view->property("word").toString(), QStringLiteral("Delete"));
    EXPECT_EQ(view->property("title").toString(), QStringLiteral("Connection Verification"));
    EXPECT_EQ(view->property("sentence").toString(),
              QStringLiteral("Are you sure you want to disconnect from device \"Desk\"?"));
    EXPECT_EQ(view->property("count").toString(), QStringLiteral("2 devices"));
}

TEST(AppLocalizationsTest, AViewReadsTheTableOfItsWindowsLocale)
{
    EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);
    // An object with no parent leads to no window, so the lookup ends in null rather than in a
    // default language.
    QObject orphan;
    EXPECT_EQ(AppLocalizations::of(&orphan), nullptr) << "outside the root view there is no table";
    QWindow window;
    // The view reaches the window through its QObject parent. It is declared after the window and
    // so destroyed first, which keeps the window from deleting an object on the stack.
    QObject view(&window);
    EXPECT_EQ(AppLocalizations::of(&view), nullptr) << "a window without a locale is no root view";
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {{"de", "de"}, {"zh_TW", "zh"}, {"it", "en"}, {"C", "en"}};
    // The same view is asked again after each change of the property, so an answer remembered from
    // an earlier locale would fail. "zh_TW" is cut down to its language "zh", while "it" and "C"
    // have no table and read English.
    for (const auto& c : cases) {
        window.setProperty(AppLocalizations::localeProperty, QString::fromLatin1(c.locale));
        // Fatal, because the next line dereferences the result.
        ASSERT_NE(AppLocalizations::of(&view), nullptr) << c.locale;
        EXPECT_EQ(AppLocalizations::of(&view)->localeName(), QString::fromLatin1(c.language)) << c.locale;
    }
}

} // namespace
} // namespace tavlimo
