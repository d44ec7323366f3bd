// The directory's document format, its display order and where a load takes its list from.
#include "app/features/orvanta_apps/orvanta_apps_directory.h"

#include "app/core/platform/preference_store.h"
#include "tests/support/hostile_json.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QImage>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Takes the directory through its three steps: parse() turns a text into a sorted list or nothing,
// displayable() picks and orders what is shown, and load() chooses between the cached document and
// the built-in list. The loading tests write a document into an in-memory preference store and
// then build a directory over it. A directory keeps its first loaded list, so a test that wants
// the store read again builds another one. Lists are compared by their ids, in order.
QStringList idsOf(const QList<OrvantaApp>& apps)
{
    QStringList ids;
    for (const OrvantaApp& app : apps)
        ids << app.id;
    return ids;
}

// The entries stand out of order on purpose, b before a, so the result shows the sorting. The last
// three elements are a number, a text and a null, which are passed over instead of spoiling the
// document.
const QString kEntries = QStringLiteral(
    R"([{"id":"b","name":"B","website":"https://orvanta.app/b","sort":30,"platforms":["iOS",2,true],)"
    R"("icon_url":"https://cdn.orvanta.app/b.png","tagline":"Bee"},)"
    R"({"id":"a","name":"A","website":"https://orvanta.app/a","sort":10.9},)"
    R"({"id":"nosort","name":"N","website":"https://orvanta.app/n"},)"
    R"(7,"skipped",null])");

TEST(OrvantaAppsDirectoryParse, AnObjectWithAppsAndTheBareListReadAlike)
{
    const auto bare = OrvantaAppsDirectory::parse(kEntries);
    // The extra version member shows that an object may carry other members beside apps.
    const auto wrapped = OrvantaAppsDirectory::parse(QStringLiteral(R"({"version":2,"apps":)") + kEntries
                                                     + QStringLiteral("}"));
    ASSERT_TRUE(bare && wrapped);
    EXPECT_EQ(idsOf(*bare), idsOf(*wrapped));
    // Sorted by sort, a fraction truncated, a missing sort as 999; non-objects skipped.
    EXPECT_EQ(idsOf(*bare), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("nosort")}));
    // The sort value 10.9 is cut to 10, not rounded to 11.
    EXPECT_EQ((*bare)[0].sort, 10);
    EXPECT_EQ((*bare)[2].sort, 999);
    const OrvantaApp& b = (*bare)[1];
    // Elements of the platforms list are turned into text, so 2 and true survive as "2" and
    // "true". This leniency does not extend to id, name or website, where another type fails the
    // document.
    EXPECT_EQ(b.platforms, (QStringList{QStringLiteral("iOS"), QStringLiteral("2"), QStringLiteral("true")}));
    EXPECT_EQ(b.iconUrl, QStringLiteral("https://cdn.orvanta.app/b.png"));
    EXPECT_EQ(b.tagline, QStringLiteral("Bee"));
    EXPECT_FALSE((*bare)[0].iconUrl);
    EXPECT_TRUE((*bare)[0].platforms.isEmpty());
}

TEST(OrvantaAppsDirectoryParse, OneBadEntrySpoilsTheWholeDocument)
{
    struct Case {
        const char* name;
        QString text;
        bool warns;
    };
    // A text that is not JSON, or an entry with a wrong field, gives no list and a warning. The
    // last three rows are valid JSON without a list of apps, which gives no list either but is not
    // logged. In the first row a good entry precedes the bad one and is still lost.
    const Case cases[] = {
        {"missing name", QStringLiteral(R"([{"id":"a","name":"A"},{"id":"b"}])"), true},
        {"id not a text", QStringLiteral(R"([{"id":5,"name":"A"}])"), true},
        {"website not a text", QStringLiteral(R"([{"id":"a","name":"A","website":3}])"), true},
        {"platforms not a list", QStringLiteral(R"([{"id":"a","name":"A","platforms":"iOS"}])"), true},
        {"sort not a number", QStringLiteral(R"([{"id":"a","name":"A","sort":"1"}])"), true},
        {"not JSON", QStringLiteral("<html>"), true},
        {"nested 400 KB deep", QString::fromLatin1(test::nestedObject(200'000, R"("apps":[])")), true},
        {"object without apps", QStringLiteral(R"({"items":[]})"), false},
        {"apps not a list", QStringLiteral(R"({"apps":{"id":"a"}})"), false},
        {"a bare text", QStringLiteral(R"("apps")"), false},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps a warning from an earlier row from counting for this one.
        test::LogCapture logs;
        EXPECT_FALSE(OrvantaAppsDirectory::parse(c.text)) << c.name;
        EXPECT_EQ(logs.contains(LogLevel::Warning, QStringLiteral("应用清单 JSON 解析失败: ")), c.warns) << c.name;
    }
}

TEST(OrvantaAppsDirectoryDisplay, OnlyEntriesWithAWebsiteShowAndThisAppComesLast)
{
    const auto apps = OrvantaAppsDirectory::parse(QStringLiteral(
        R"([{"id":"tavlimo","name":"T","website":"https://orvanta.app/t","sort":1},)"
        R"({"id":"x","name":"X","sort":2},)"
        R"({"id":"late","name":"L","website":"https://orvanta.app/l","sort":50},)"
        R"({"id":"early","name":"E","website":"https://orvanta.app/e","sort":5}])"));
    // The entry x has no website and drops out. The app's own entry goes to the end although its
    // sort of 1 is the lowest, while the others keep their order: 5, then 50.
    ASSERT_TRUE(apps);
    EXPECT_EQ(idsOf(OrvantaAppsDirectory::displayable(*apps, QStringLiteral("tavlimo"))),
              (QStringList{QStringLiteral("early"), QStringLiteral("late"), QStringLiteral("tavlimo")}));
}

class OrvantaAppsDirectoryLoad : public ::testing::Test {
protected:
    // Every call makes a directory with nothing in memory over the same store and clock, much like
    // a new start of the program.
    OrvantaAppsDirectory directory() { return OrvantaAppsDirectory(preferences, clock, {QStringLiteral("https://0.0.0.0:1")}); }

    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
};

TEST_F(OrvantaAppsDirectoryLoad, WithoutACacheItIsTheBuiltInListWithThisAppLast)
{
    OrvantaAppsDirectory fresh = directory();
    const QList<OrvantaApp> apps = QCoro::waitFor(fresh.load());
    EXPECT_EQ(idsOf(apps), idsOf(OrvantaApp::builtInList()));
    const QList<OrvantaApp> shown = OrvantaAppsDirectory::displayable(apps, QStringLiteral("tavlimo"));
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.last().id, QStringLiteral("tavlimo"));
    for (const OrvantaApp& app : shown) {
        EXPECT_TRUE(app.hasBundledIcon()) << app.id.toStdString();
        EXPECT_TRUE(app.website && app.website->startsWith(QLatin1String("https://"))) << app.id.toStdString();
    }
    EXPECT_EQ(shown.last().platforms.size(), 5);
}

TEST_F(OrvantaAppsDirectoryLoad, ACachedDocumentWinsAndTheFirstLoadStaysForTheProcess)
{
    preferences.setString(OrvantaAppsDirectory::kCacheKey, kEntries);
    OrvantaAppsDirectory cached = directory();
    // value(0) gives an empty id for an empty list, so a failed load shows up as a mismatch and
    // not as an access out of range.
    EXPECT_EQ(idsOf(QCoro::waitFor(cached.load())).value(0), QStringLiteral("a"));
    // A later change of the preferences does not replace what is in memory.
    preferences.setString(OrvantaAppsDirectory::kCacheKey, QStringLiteral(R"([{"id":"z","name":"Z"}])"));
    EXPECT_EQ(idsOf(QCoro::waitFor(cached.load())).value(0), QStringLiteral("a"));

    // An empty or broken cache falls back to the built-in list.
    for (const QString& text : {QStringLiteral("[]"), QStringLiteral("[{\"id\":1}]")}) {
        // The first text parses to an empty list and the second fails to parse because its id is a
        // number. Both count as no cache.
        preferences.setString(OrvantaAppsDirectory::kCacheKey, text);
        OrvantaAppsDirectory fallback = directory();
        EXPECT_EQ(idsOf(QCoro::waitFor(fallback.load())), idsOf(OrvantaApp::builtInList()));
    }
}

TEST(OrvantaAppAssets, EveryBuiltInEntryShipsItsIcon)
{
    for (const OrvantaApp& app : OrvantaApp::builtInList()) {
        EXPECT_EQ(app.assetPath(), QStringLiteral("assets/images/apps/") + app.id + QStringLiteral(".png"));
        // The prefix ":/" reads from the resources built into the program. The image is null when
        // the file is missing there or cannot be decoded.
        QImage icon(QStringLiteral(":/") + app.assetPath());
        EXPECT_FALSE(icon.isNull()) << app.id.toStdString();
    }
}

} // namespace
} // namespace tavlimo
