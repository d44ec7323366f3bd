/*
 * Exercises SettingsService over an in-memory preference store whose reads and writes can be made
 * to fail. Building the service runs the first-run language decision, which stores a language code
 * and a flag saying that the decision was made. A test that needs stored values therefore fills
 * the store before building the service, and one that needs only later calls to fail sets the
 * failure switch afterwards. Getters and setters are coroutines, which the tests run to their end
 * with QCoro::waitFor.
 */
#include "app/core/config/preference_write_error.h"
#include "app/core/services/settings_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"

#include <QSignalSpy>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

// Wraps two fixed strings in the callables that the service asks for its locale. The strings are
// captured by value, so the callables stay valid after the arguments are gone. The two are
// separate because the first decides what is stored and the second resolves "system" to a
// language.
SettingsService::LocaleSource localeOf(QString name, QString primary)
{
    return { .localeName = [name] { return name; }, .primaryLocale = [primary] { return primary; } };
}

QCoro::Task<QString> fixedName() { co_return QStringLiteral("Anna's ThinkPad"); }

// The service goes on using the caller's store after construction, so the store must outlive it.
// With the default English locale the first run stores "system".
std::unique_ptr<SettingsService> makeService(PreferenceStore& store,
    const QString& localeName = QStringLiteral("en_US"), const QString& primary = QStringLiteral("en-US"))
{
    return std::make_unique<SettingsService>(store, localeOf(localeName, primary), &fixedName);
}

} // namespace

TEST(SettingsService, FirstRunDecidesTheLanguageFromTheLocaleName)
{
    struct Case {
        const char* localeName;
        const char* primary;
        const char* stored;
        const char* effective;
    };
    // The names zh_CN and zh_TW are stored as "zh". The name zh-Hans_CN is stored as "system" and
    // still takes effect as "zh", through the primary locale. Italian is not among the
    // application's languages, so "system" comes out as "en" there, as it does for the empty, C
    // and POSIX names.
    const Case cases[] = {
        { "zh_CN", "zh-CN", "zh", "zh" },
        { "zh_TW", "zh-TW", "zh", "zh" },
        { "zh-Hans_CN", "zh-Hans-CN", "system", "zh" },
        { "en_US", "en-US", "system", "en" },
        { "it_IT", "it-IT", "system", "en" },
        { "pt_BR", "pt-BR", "system", "pt" },
        { "", "", "system", "en" },
        { "C", "C", "system", "en" },
        { "POSIX", "POSIX", "system", "en" },
    };
    for (const auto& c : cases) {
        MemoryPreferenceStore store;
        auto service = makeService(store, QString::fromLatin1(c.localeName), QString::fromLatin1(c.primary));
        // The store is read directly, before any getter runs, which shows that construction alone
        // has written both values.
        EXPECT_EQ(store.getString(SettingsService::kLanguageCodeKey), QString::fromLatin1(c.stored)) << c.localeName;
        EXPECT_EQ(store.getBool(SettingsService::kLanguageInitializedKey), true) << c.localeName;
        EXPECT_EQ(QCoro::waitFor(service->languageCode()), QString::fromLatin1(c.stored)) << c.localeName;
        EXPECT_EQ(QCoro::waitFor(service->effectiveLanguageCode()), QString::fromLatin1(c.effective)) << c.localeName;
    }
}

TEST(SettingsService, FirstRunFallsBackToSystemWhenTheLocaleFails)
{
    MemoryPreferenceStore store;
    // An exception from the locale name does not leave the constructor. The decision becomes
    // "system" and counts as made, and the primary locale still turns it into "de".
    SettingsService service(store,
        { .localeName = []() -> QString { throw std::runtime_error("no locale"); },
            .primaryLocale = [] { return QStringLiteral("de-DE"); } },
        &fixedName);
    EXPECT_EQ(store.getString(SettingsService::kLanguageCodeKey), QStringLiteral("system"));
    EXPECT_EQ(store.getBool(SettingsService::kLanguageInitializedKey), true);
    EXPECT_EQ(QCoro::waitFor(service.effectiveLanguageCode()), QStringLiteral("de"));
}

TEST(SettingsService, LanguageDecisionIsMadeOnlyOnce)
{
    MemoryPreferenceStore store;
    {
        // The first service decides on "zh" and the setter replaces it with "fr". The second
        // service sees the same locale but finds the flag set, so it leaves "fr" alone.
        auto first = makeService(store, QStringLiteral("zh_CN"));
        QCoro::waitFor(first->setLanguageCode(QStringLiteral("fr")));
    }
    auto second = makeService(store, QStringLiteral("zh_CN"));
    EXPECT_EQ(QCoro::waitFor(second->languageCode()), QStringLiteral("fr"));
    EXPECT_EQ(QCoro::waitFor(second->effectiveLanguageCode()), QStringLiteral("fr"));
}

TEST(SettingsService, AFailedFirstRunWriteIsLoggedAndRetriedNextTime)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    store.failWrites = true;
    auto broken = makeService(store, QStringLiteral("zh_CN"));
    // A failed first run gives a single warning, although the decision covers two values.
    EXPECT_EQ(logs.messages(LogLevel::Warning).size(), 1);
    store.failWrites = false;
    // The missing flag is what makes the next construction decide again.
    EXPECT_FALSE(store.contains(SettingsService::kLanguageInitializedKey));

    auto retried = makeService(store, QStringLiteral("zh_CN"));
    EXPECT_EQ(QCoro::waitFor(retried->languageCode()), QStringLiteral("zh"));
}

TEST(SettingsService, AStoredLanguageTheApplicationDoesNotSpeakMeansEnglish)
{
    // A region suffix is dropped, so zh_TW gives "zh" and pt_PT gives "pt". The unsupported "it"
    // and "xx" give "en" even though the locale below is German, so the fallback is English and
    // not the system's language.
    const struct {
        const char* stored;
        const char* effective;
    } cases[] = { { "it", "en" }, { "xx", "en" }, { "zh_TW", "zh" }, { "pt_PT", "pt" }, { "fr", "fr" } };
    for (const auto& c : cases) {
        MemoryPreferenceStore store;
        store.setString(SettingsService::kLanguageCodeKey, QString::fromLatin1(c.stored));
        // With the flag set, construction skips the first-run decision and keeps the stored code.
        store.setBool(SettingsService::kLanguageInitializedKey, true);
        auto service = makeService(store, QStringLiteral("de_DE"), QStringLiteral("de-DE"));
        EXPECT_EQ(QCoro::waitFor(service->effectiveLanguageCode()), QString::fromLatin1(c.effective)) << c.stored;
    }
}

TEST(SettingsService, DefaultsApplyWhenNothingCanBeRead)
{
    MemoryPreferenceStore store;
    auto service = makeService(store);
    // Reads fail only from here on, so the first-run decision is not disturbed. Each getter then
    // answers with its default instead of throwing, and the port, which has none, comes back
    // empty.
    store.failReads = true;
    EXPECT_EQ(QCoro::waitFor(service->languageCode()), QStringLiteral("system"));
    EXPECT_TRUE(QCoro::waitFor(service->connectionVerificationEnabled()));
    EXPECT_TRUE(QCoro::waitFor(service->accountAutoConnect()));
    EXPECT_FALSE(QCoro::waitFor(service->serverPort()).has_value());
}

TEST(SettingsService, StoredValuesAreRead)
{
    MemoryPreferenceStore store;
    // Both switches default to true, so storing false shows that the values come from the store.
    store.setBool(SettingsService::kConnectionVerificationKey, false);
    store.setBool(SettingsService::kAccountAutoConnectKey, false);
    store.setInt(SettingsService::kServerPortKey, 5153);
    store.setString(SettingsService::kLanguageCodeKey, QStringLiteral("ko"));
    store.setBool(SettingsService::kLanguageInitializedKey, true);
    auto service = makeService(store);
    EXPECT_FALSE(QCoro::waitFor(service->connectionVerificationEnabled()));
    EXPECT_FALSE(QCoro::waitFor(service->accountAutoConnect()));
    EXPECT_EQ(QCoro::waitFor(service->serverPort()), 5153);
    EXPECT_EQ(QCoro::waitFor(service->effectiveLanguageCode()), QStringLiteral("ko"));
    EXPECT_EQ(QCoro::waitFor(service->deviceName()), QStringLiteral("Anna's ThinkPad"));
}

TEST(SettingsService, SettersStoreThenNotify)
{
    MemoryPreferenceStore store;
    auto service = makeService(store);
    // The slot reads the store at the moment of each signal. Had the signal come before the write,
    // the first entry would be empty. The other two setters leave the port alone, so 5152 appears
    // three times.
    QList<std::optional<qint64>> portsSeen;
    QObject::connect(
        service.get(), &SettingsService::changed, [&] { portsSeen << store.getInt(SettingsService::kServerPortKey); });

    QCoro::waitFor(service->setServerPort(5152));
    QCoro::waitFor(service->setAccountAutoConnect(false));
    QCoro::waitFor(service->setLanguageCode(QStringLiteral("ja")));
    EXPECT_EQ(portsSeen, (QList<std::optional<qint64>> { 5152, 5152, 5152 }));
    EXPECT_FALSE(QCoro::waitFor(service->accountAutoConnect()));
    EXPECT_EQ(QCoro::waitFor(service->languageCode()), QStringLiteral("ja"));
}

TEST(SettingsService, AFailedWriteReachesTheCallerWithoutNotifying)
{
    MemoryPreferenceStore store;
    auto service = makeService(store);
    QSignalSpy changed(service.get(), &SettingsService::changed);
    // Set after construction, so the first-run writes have already succeeded and only the setters
    // fail.
    store.failWrites = true;
    EXPECT_TRUE(test::waitForThrow<PreferenceWriteError>(service->setServerPort(5152)));
    EXPECT_TRUE(test::waitForThrow<PreferenceWriteError>(service->setAccountAutoConnect(false)));
    EXPECT_TRUE(test::waitForThrow<PreferenceWriteError>(service->setLanguageCode(QStringLiteral("de"))));
    // A setter that throws must not signal, or listeners would react to a change that was not
    // stored.
    EXPECT_EQ(changed.count(), 0);
}
