/*
 * Checks when the changelog is due and which text it shows, then the first-use date kept for
 * review requests and the choice of privacy page. The services receive their store, version,
 * assets or clock from the test, so new versions, failed writes and passing days can be staged
 * without a real installation. Failures inside a service end as a log message and a harmless
 * result, which is why the tests read the captured log beside the return value. One test uses the
 * real bundled assets instead.
 */
#include "app/core/config/app_config.h"
#include "app/core/services/app_review_service.h"
#include "app/core/services/changelog_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace tavlimo;

namespace {

// The callbacks handed to the service capture the fixture, so a field changed after makeService()
// is seen at the next call. The service must not outlive the fixture.
class ChangelogTest : public ::testing::Test {
protected:
    ChangelogService makeService()
    {
        // The explicit return type keeps the store a reference; a deduced one would be a copy, and
        // writes by the service would not reach the fixture.
        return ChangelogService([this]() -> PreferenceStore& { return store; }, [this] { return version(); },
                                [this](const QString& path) -> std::optional<QString> {
                                    // Recorded before the look-up, so that paths without a file
                                    // appear in the list too.
                                    loaded.append(path);
                                    const auto found = assets.find(path);
                                    if (found == assets.end())
                                        return std::nullopt;
                                    return found->second;
                                });
    }
    QString version()
    {
        if (versionFails)
            throw std::runtime_error("no bundle version");
        return runningVersion;
    }

    MemoryPreferenceStore store;
    QString runningVersion = QStringLiteral("1.3.8");
    bool versionFails = false;
    std::map<QString, QString> assets;
    QStringList loaded;
    test::LogCapture logs;
};

} // namespace

// The stored version decides: none means a first installation, an equal one means already shown,
// and another one means due. With 1.3.8 stored, running 1.4.0 is due until 1.4.0 is stored.
TEST_F(ChangelogTest, DueOncePerNewVersion)
{
    ChangelogService service = makeService();
    // First installation: the version is recorded and nothing is shown.
    EXPECT_FALSE(QCoro::waitFor(service.shouldShowChangelog()));
    EXPECT_EQ(store.getString(ChangelogService::kLastShownVersionKey), QStringLiteral("1.3.8"));
    EXPECT_TRUE(logs.contains(QStringLiteral("当前版本: 1.3.8, 上次显示版本: null")));
    EXPECT_TRUE(logs.contains(QStringLiteral("首次安装，已记录版本号，不显示更新日志")));
    EXPECT_FALSE(QCoro::waitFor(service.shouldShowChangelog()));

    // An update: due at every start until the dialog has recorded it.
    runningVersion = QStringLiteral("1.4.0");
    // Asked twice on purpose: after an update the question itself stores nothing, so a start that
    // ends before the dialog appears does not lose the changelog.
    EXPECT_TRUE(QCoro::waitFor(service.shouldShowChangelog()));
    EXPECT_TRUE(QCoro::waitFor(service.shouldShowChangelog()));
    QCoro::waitFor(service.markChangelogAsShown());
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("已标记版本 1.4.0 的更新日志为已显示")));
    EXPECT_FALSE(QCoro::waitFor(service.shouldShowChangelog()));
}

TEST_F(ChangelogTest, FailuresGiveFalseUnknownAndAWarning)
{
    ChangelogService service = makeService();
    versionFails = true;
    EXPECT_EQ(QCoro::waitFor(service.getCurrentVersion()), QStringLiteral("Unknown"));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("获取应用版本失败: no bundle version")));

    versionFails = false;
    // The version can be read again, so the failed write is the single cause of the next warning.
    store.failWrites = true;
    QCoro::waitFor(service.markChangelogAsShown());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("标记更新日志已显示失败: ")));
    // The key is still absent, so the failed mark counts as not shown.
    EXPECT_FALSE(store.contains(ChangelogService::kLastShownVersionKey));

    // Here the getter for the store throws, before anything could be read. The answer is false, so
    // a broken store means no dialog and not a failed start.
    ChangelogService broken([]() -> PreferenceStore& { throw std::runtime_error("store unavailable"); },
                            [] { return QStringLiteral("1.0.0"); }, [](const QString&) { return std::nullopt; });
    EXPECT_FALSE(QCoro::waitFor(broken.shouldShowChangelog()));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("检查更新日志状态失败: store unavailable")));
}

// The requested language is tried first and English second. A version without either gives no
// text, which the caller must treat as nothing to show.
TEST_F(ChangelogTest, ContentFallsBackToEnglishOnce)
{
    ChangelogService service = makeService();
    assets[QStringLiteral("assets/changelogs/1.3.8_en.md")] = QStringLiteral("## English");
    EXPECT_EQ(QCoro::waitFor(service.getChangelogContent(QStringLiteral("1.3.8"), QStringLiteral("ja"))),
              QStringLiteral("## English"));
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("assets/changelogs/1.3.8_ja.md"),
                                   QStringLiteral("assets/changelogs/1.3.8_en.md")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("成功加载版本 1.3.8 的更新日志 (en)")));

    // Emptied so that the next list holds one request. English was asked for directly, and its
    // absence must not lead to a second load of the same path.
    loaded.clear();
    EXPECT_EQ(QCoro::waitFor(service.getChangelogContent(QStringLiteral("2.0.0"), QStringLiteral("en"))), std::nullopt);
    EXPECT_EQ(loaded, QStringList{QStringLiteral("assets/changelogs/2.0.0_en.md")});
    EXPECT_TRUE(logs.contains(QStringLiteral("版本 2.0.0 没有更新日志文件，不展示更新日志")));
}

// Fails when the version is raised without adding its English and Chinese texts, or when a text
// does not mention the version it belongs to.
TEST(ChangelogAssets, TheRunningVersionShipsEnglishAndChineseTexts)
{
    const QString version = QCoro::waitFor(ChangelogService::instance().getCurrentVersion());
    // Stops here on failure, because the steps below would otherwise look for texts of a version
    // called "Unknown".
    ASSERT_NE(version, QStringLiteral("Unknown"));
    for (const char* language : {"en", "zh"}) {
        const auto text = QCoro::waitFor(ChangelogService::instance().getChangelogContent(version, QString::fromLatin1(language)));
        ASSERT_TRUE(text.has_value()) << language;
        EXPECT_TRUE(text->contains(version)) << language;
    }
    // No French text is expected for the running version, so the answer must equal the English
    // asset. Shipping a French one means changing this check.
    const auto french = QCoro::waitFor(ChangelogService::instance().getChangelogContent(version, QStringLiteral("fr")));
    EXPECT_EQ(french, ChangelogService::loadBundledAsset(QStringLiteral("assets/changelogs/") + version + "_en.md"));
}

// The date marks the start of use, so neither a repeated call nor a new service on the same store
// may move it.
TEST(AppReviewService, FirstUseDateIsWrittenOnce)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    test::VirtualClock clock;
    AppReviewService service([&store]() -> PreferenceStore& { return store; }, clock);
    QCoro::waitFor(service.initialize());
    EXPECT_EQ(store.getInt(AppReviewService::kFirstUseDateKey), clock.nowMs());
    EXPECT_TRUE(logs.contains(QStringLiteral("[AppReviewService] 初始化完成")));

    clock.advance(std::chrono::hours(48));
    QCoro::waitFor(service.initialize());
    // A second service on the same store stands for the next start of the app.
    AppReviewService nextStart([&store]() -> PreferenceStore& { return store; }, clock);
    QCoro::waitFor(nextStart.initialize());
    // The clock has moved by 48 hours, 172,800,000 ms, and the stored value is still the time
    // before that.
    EXPECT_EQ(store.getInt(AppReviewService::kFirstUseDateKey), clock.nowMs() - 48 * 3600 * 1000);
    // Three calls but two messages: the repeated call on the first service returns without
    // initialising again.
    EXPECT_EQ(logs.count(QStringLiteral("[AppReviewService] 初始化完成")), 2);
    QCoro::waitFor(nextStart.recordTextMessageSuccess());
}

// A failed write is logged and leaves the service uninitialised, so that a later call tries again.
// Were it marked as done, the date would stay unwritten for the rest of the run.
TEST(AppReviewService, FailedWriteLeavesItUninitialised)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    store.failWrites = true;
    test::VirtualClock clock;
    AppReviewService service([&store]() -> PreferenceStore& { return store; }, clock);
    QCoro::waitFor(service.initialize());
    EXPECT_FALSE(service.isInitialized());
    EXPECT_TRUE(logs.contains(QStringLiteral("[AppReviewService] 初始化失败: ")));
    store.failWrites = false;
    QCoro::waitFor(service.initialize());
    EXPECT_TRUE(service.isInitialized());
}

// The code is compared as a whole and not by prefix: zh-Hant and zh_Hans get the general page, as
// does an empty code.
TEST(AppConfig, PrivacyPolicyOnlyExactZhGetsTheChinesePage)
{
    EXPECT_TRUE(AppConfig::getPrivacyPolicyUrl(QStringLiteral("zh")).endsWith(QLatin1String("/tavlimo/zh/privacy/")));
    for (const char* code : {"zh-Hant", "zh_Hans", "en", "ja", ""})
        EXPECT_EQ(AppConfig::getPrivacyPolicyUrl(QString::fromLatin1(code)),
                  AppConfig::makerSiteUrl() + QStringLiteral("/tavlimo/privacy/"))
            << code;
}
