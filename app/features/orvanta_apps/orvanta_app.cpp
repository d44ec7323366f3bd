/*
 * Builds directory entries, either from a parsed JSON object or as a fixed list of three. Parsing
 * is strict about the types of the fields but lenient inside two of them: platform elements of
 * other types become text, and sort values out of range saturate. The fixed list also decides
 * which entries count as having a bundled icon.
 */
#include "app/features/orvanta_apps/orvanta_app.h"

#include "app/core/config/app_config.h"
#include "app/core/models/record_json.h"

#include <cmath>
#include <limits>

namespace tavlimo {

namespace {

constexpr char kRecord[] = "OrvantaApp";

// Strings are taken without the quotes a dump would put around them; other elements keep their
// JSON form, such as 12 or true.
QString textFormOf(const Json& element)
{
    if (element.is_string())
        return QString::fromStdString(element.get<std::string>());
    return json::dump(element);
}

// Fractions are cut toward zero: 20.9 gives 20 and -1.5 gives -1.
qint64 truncatedSort(const Json& value)
{
    if (value.is_number_integer()) {
        // Unsigned values above the qint64 maximum would turn negative in the cast, so they are
        // capped first.
        if (value.is_number_unsigned())
            return qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<qint64>::max()));
        return value.get<qint64>();
    }
    if (!value.is_number_float() || !std::isfinite(value.get<double>()))
        throw RecordFormatError(QStringLiteral("OrvantaApp: \"sort\" must be a finite number"));
    // The bounds below must include equality: as a double, the largest qint64 rounds up to 2^63,
    // which the final cast could not hold.
    const double number = std::trunc(value.get<double>());
    // Saturates instead of overflowing: an absurd sort value still sorts at its end.
    if (number >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (number <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

} // namespace

// Compared by id alone, so a parsed entry whose id is "murmo" counts as well.
bool OrvantaApp::hasBundledIcon() const
{
    for (const OrvantaApp& builtIn : builtInList())
        if (builtIn.id == id)
            return true;
    return false;
}

QString OrvantaApp::assetPath() const
{
    // Built for whatever id the entry has; hasBundledIcon() tells whether the id is one of the
    // built-in ones.
    return QStringLiteral("assets/images/apps/") + id + QStringLiteral(".png");
}

OrvantaApp OrvantaApp::fromJson(const Json& map)
{
    record_json::requireObject(map, kRecord);
    OrvantaApp app;
    app.id = record_json::requireString(map, "id", kRecord);
    app.name = record_json::requireString(map, "name", kRecord);
    app.website = record_json::optionalString(map, "website", kRecord);
    app.iconUrl = record_json::optionalString(map, "icon_url", kRecord);
    app.tagline = record_json::optionalString(map, "tagline", kRecord);
    // A null list is treated like a missing one and leaves platforms empty.
    if (const auto platforms = map.find("platforms"); platforms != map.end() && !platforms->is_null()) {
        if (!platforms->is_array())
            throw RecordFormatError(QStringLiteral("OrvantaApp: \"platforms\" must be a list"));
        for (const Json& element : *platforms)
            app.platforms.append(textFormOf(element));
    }
    // Missing or null keeps kDefaultSort, 999.
    if (const auto sort = map.find("sort"); sort != map.end() && !sort->is_null())
        app.sort = truncatedSort(*sort);
    return app;
}

const QList<OrvantaApp>& OrvantaApp::builtInList()
{
    // Built on the first call and shared afterwards, so the site address is read just once.
    // Initialization of a function-local static is thread-safe.
    static const QList<OrvantaApp> apps = [] {
        const QString site = AppConfig::makerSiteUrl();
        OrvantaApp keplio;
        keplio.id = QStringLiteral("keplio");
        keplio.name = QStringLiteral("Keplio");
        keplio.website = site + QStringLiteral("/keplio/");
        keplio.platforms = {QStringLiteral("iOS"), QStringLiteral("Android"), QStringLiteral("macOS")};
        keplio.sort = 20;
        OrvantaApp murmo;
        murmo.id = QStringLiteral("murmo");
        murmo.name = QStringLiteral("Murmo");
        murmo.website = site + QStringLiteral("/murmo/");
        murmo.platforms = {QStringLiteral("iOS"), QStringLiteral("macOS")};
        murmo.sort = 30;
        OrvantaApp tavlimo;
        tavlimo.id = QStringLiteral("tavlimo");
        tavlimo.name = QStringLiteral("Tavlimo");
        tavlimo.website = site + QStringLiteral("/tavlimo/");
        tavlimo.platforms = {QStringLiteral("iOS"), QStringLiteral("Android"), QStringLiteral("macOS"),
                             QStringLiteral("Windows"), QStringLiteral("Linux")};
        tavlimo.sort = 40;
        // Already in ascending sort order: 20, 30, 40.
        return QList<OrvantaApp>{keplio, murmo, tavlimo};
    }();
    return apps;
}

} // namespace tavlimo
