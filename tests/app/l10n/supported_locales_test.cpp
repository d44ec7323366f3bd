// Which language a locale name gets: its language subtag alone decides, withdrawn subtags take
// their preferred value, and a locale the application does not speak resolves to English while
// a direct lookup of it is refused.
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/supported_locales.h"
#include "app/l10n/unsupported_locale_error.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

TEST(SupportedLocalesTest, DeclaresTheLanguagesInTheRootViewsOrder)
{
    // The comparison is by position, so moving a language fails as surely as dropping one.
    EXPECT_EQ(SupportedLocales::languages(), (QStringList{QStringLiteral("en"), QStringLiteral("zh"),
                                                          QStringLiteral("ja"), QStringLiteral("ko"),
                                                          QStringLiteral("es"), QStringLiteral("fr"),
                                                          QStringLiteral("de"), QStringLiteral("pt")}));
}

TEST(SupportedLocalesTest, MapsLocaleNamesOntoTheirLanguage)
{
    // The canonical code is the language asked for, the resolved one the language shown; they
    // differ where the application does not speak the first.
    struct Case {
        const char* locale;
        const char* canonical;
        const char* resolved;
    };
    // Encoding and modifier are cut off along with the region: "it_IT.UTF-8@euro" gives "it",
    // which resolves to "en". "C.UTF-8" shows that a dot alone ends the subtag, "EN" that case is
    // folded, and "iw" that a withdrawn code is replaced by "he" before support is judged.
    const Case cases[] = {
        {"zh_TW", "zh", "zh"},       {"zh-Hant-TW", "zh", "zh"}, {"zh_Hans_CN", "zh", "zh"},
        {"pt_PT", "pt", "pt"},       {"pt-BR", "pt", "pt"},      {"de_CH", "de", "de"},
        {"EN", "en", "en"},          {"fr_FR.UTF-8", "fr", "fr"}, {"it_IT.UTF-8@euro", "it", "en"},
        {"it", "it", "en"},          {"C", "c", "en"},           {"C.UTF-8", "c", "en"},
        {"POSIX", "posix", "en"},    {"", "", "en"},             {"iw", "he", "en"},
        {"in_ID", "id", "en"},       {"mo", "ro", "en"},         {"yuu", "yug", "en"},
        {"aam", "aas", "en"},
    };
    for (const Case& c : cases) {
        const QString locale = QString::fromLatin1(c.locale);
        EXPECT_EQ(SupportedLocales::canonicalLanguageCode(locale), QString::fromLatin1(c.canonical)) << c.locale;
        EXPECT_EQ(SupportedLocales::resolve(locale), QString::fromLatin1(c.resolved)) << c.locale;
        // A locale is supported exactly when resolving keeps its language: "de_CH" gives "de" both
        // times, while "it" resolves to "en" and is not.
        EXPECT_EQ(SupportedLocales::isSupported(locale), SupportedLocales::resolve(locale) == SupportedLocales::canonicalLanguageCode(locale))
            << c.locale;
    }
}

TEST(SupportedLocalesTest, ADirectLookupOfAnUnsupportedLocaleIsRefused)
{
    for (const char* locale : {"it", "iw", "in", "C", "POSIX", "xx_YY"}) {
        try {
            lookupAppLocalizations(QString::fromLatin1(locale));
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // locales run; an exception of another type would leave the loop.
            ADD_FAILURE() << locale << " was looked up";
        } catch (const UnsupportedLocaleError& error) {
            const std::string message = error.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the message may go on. The locale is quoted as given: "iw", not "he".
            EXPECT_EQ(message.rfind("AppLocalizations.delegate failed to load unsupported locale \"" + std::string(locale)
                                        + "\". This is likely an issue with the localizations generation tool.",
                                    0),
                      0u)
                << message;
        }
        EXPECT_FALSE(AppLocalizationsDelegate().isSupported(QString::fromLatin1(locale))) << locale;
        EXPECT_EQ(AppLocalizations::lookup(QString::fromLatin1(locale)).localeName(), QStringLiteral("en")) << locale;
    }
    // Two separate delegates count as equal here, so replacing one with another asks for no
    // reload.
    EXPECT_FALSE(AppLocalizationsDelegate().shouldReload(AppLocalizationsDelegate()));
}

} // namespace
} // namespace tavlimo
