/*
 * Reduces a locale name to a bare language code and matches that against a fixed list of eight
 * languages. canonicalLanguageCode does the shared work: it cuts the name at the first separator,
 * lower-cases it and swaps a withdrawn code for its replacement. isSupported and resolve both go
 * through it before they look at the list, so they agree on how a name is read. The code keeps no
 * state beyond the constant table and the list.
 */
#include "app/l10n/supported_locales.h"

namespace tavlimo {

namespace {

struct WithdrawnSubtag {
    const char* withdrawn;
    const char* preferred;
};

// The language subtags that the IANA Language Subtag Registry has withdrawn in favour of a
// preferred value. None of them leads to or from a supported language, so the table changes
// which name a locale is known by, never which texts it gets.
constexpr WithdrawnSubtag kWithdrawnLanguageSubtags[] = {
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"aam", "aas"}, {"adp", "dz"},
    {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"},
    {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"},
    {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
    {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"},
    {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"}, {"kzj", "dtp"},
    {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"},
    {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
    {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"},
    {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"},
    {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"},
    {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
};

QString preferredLanguageSubtag(const QString& language)
{
    // An exact, case-sensitive comparison, so the caller has to lower-case first. The replacement
    // is not looked up again.
    for (const WithdrawnSubtag& subtag : kWithdrawnLanguageSubtags) {
        if (language == QLatin1String(subtag.withdrawn))
            return QLatin1String(subtag.preferred);
    }
    return language;
}

} // namespace

const QStringList& SupportedLocales::languages()
{
    static const QStringList languages{QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ja"),
                                       QStringLiteral("ko"), QStringLiteral("es"), QStringLiteral("fr"),
                                       QStringLiteral("de"), QStringLiteral("pt")};
    return languages;
}

QString SupportedLocales::canonicalLanguageCode(QStringView locale)
{
    // Without a separator the whole name is the language, and an empty name gives an empty code.
    // "pt_BR.UTF-8" stops at index 2 and leaves "pt".
    qsizetype end = 0;
    while (end < locale.size() && locale[end] != u'_' && locale[end] != u'-' && locale[end] != u'.'
           && locale[end] != u'@')
        ++end;
    return preferredLanguageSubtag(locale.first(end).toString().toLower());
}

bool SupportedLocales::isSupported(QStringView locale)
{
    return languages().contains(canonicalLanguageCode(locale));
}

QString SupportedLocales::resolve(QStringView locale)
{
    const QString language = canonicalLanguageCode(locale);
    // "IW_IL" becomes "iw", then "he", which is not in the list, so the answer is "en"; an empty
    // name ends there too.
    return languages().contains(language) ? language : QStringLiteral("en");
}

} // namespace tavlimo
