/*
 * Checks how a readable device name is chosen and kept. The resolver picks one query on its
 * injected source by platform kind, turns the answer into a name and holds on to it, so later
 * requests do not query again, even when the first attempt failed and produced a fallback. A
 * counting fake stands in for the platform in those tests. The static formatters are tested
 * directly on plain facts, and the real source's Linux lookup runs against a temporary file.
 */
#include "app/core/services/device_name_resolver.h"

#include "tests/support/log_capture.h"

#include <QCoroTask>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

// Each query passes through answer, so one counter and one failure switch cover all platforms. An
// exception thrown there is stored by the coroutine and reaches the resolver when it awaits the
// task.
class FakeDeviceInfo final : public DeviceInfoSource {
public:
    QCoro::Task<QString> macOsComputerName() override { co_return answer(QStringLiteral("Studio Mac")); }
    QCoro::Task<QString> windowsComputerName() override { co_return answer(QStringLiteral("DESKTOP-1")); }
    QCoro::Task<QString> linuxName() override { co_return answer(linux); }
    QCoro::Task<AndroidDeviceNameFacts> androidFacts() override
    {
        // The result is discarded; the call is made for its count and its possible throw.
        answer(QString());
        co_return AndroidDeviceNameFacts { QStringLiteral("Google"), QStringLiteral("Pixel 8"), QStringLiteral("x") };
    }
    QCoro::Task<IosDeviceNameFacts> iosFacts() override
    {
        answer(QString());
        co_return IosDeviceNameFacts { QStringLiteral("iPad"), QStringLiteral("iPad Pro"), QStringLiteral("00ff") };
    }

    QString answer(QString value)
    {
        // Counted before the failure check, so a query that throws still shows up as an attempt.
        ++calls;
        if (fail)
            throw std::runtime_error("device info unavailable");
        return value;
    }

    int calls = 0;
    bool fail = false;
    QString linux = QStringLiteral("workstation");
};

} // namespace

TEST(DeviceNameResolver, AsksThePlatformOnceByItsKind)
{
    // kind selects the query, while id supplies the text for a platform without one: fuchsia
    // becomes "fuchsia Device". An empty Linux answer gives "Linux Device" instead of a blank
    // name.
    struct Case {
        HostPlatformKind kind;
        const char* id;
        QString linux;
        QString expected;
    };
    const Case cases[] = {
        { HostPlatformKind::macOS, "macos", {}, QStringLiteral("Studio Mac") },
        { HostPlatformKind::Windows, "windows", {}, QStringLiteral("DESKTOP-1") },
        { HostPlatformKind::Linux, "linux", QStringLiteral("workstation"), QStringLiteral("workstation") },
        { HostPlatformKind::Linux, "linux", QString(), QStringLiteral("Linux Device") },
        { HostPlatformKind::Android, "android", {}, QStringLiteral("Google Pixel 8") },
        { HostPlatformKind::iOS, "ios", {}, QStringLiteral("iPad Pro (00FF)") },
        { HostPlatformKind::Fuchsia, "fuchsia", {}, QStringLiteral("fuchsia Device") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh source and resolver per case keep a cached name or count from leaking into the
        // next. The test holds its own pointer so it can still read calls after handing the source
        // over.
        auto source = std::make_shared<FakeDeviceInfo>();
        source->linux = c.linux;
        DeviceNameResolver resolver(source, { c.kind, QString::fromLatin1(c.id) });
        // Every admission asks again (three in a row on a fresh start): the cached name stays.
        for (int admission = 0; admission < 3; ++admission)
            EXPECT_EQ(QCoro::waitFor(resolver.getSystemDeviceName()), c.expected) << "admission " << admission;
        // An upper bound, because the fake has no query for Fuchsia and its count stays at 0,
        // while a second query on another platform would fail here.
        EXPECT_LE(source->calls, 1);
    }
}

TEST(DeviceNameResolver, AFailureLeavesTheOsFallbackForTheWholeRun)
{
    test::LogCapture logs;
    auto source = std::make_shared<FakeDeviceInfo>();
    source->fail = true;
    DeviceNameResolver resolver(source, { HostPlatformKind::macOS, QStringLiteral("macos") });
    EXPECT_EQ(QCoro::waitFor(resolver.getSystemDeviceName()), QStringLiteral("Macos Device"));
    // The source works again from here, yet the fallback must stay and the count must remain 1:
    // the failed attempt is cached like a success, so the name does not change during a run.
    source->fail = false;
    EXPECT_EQ(QCoro::waitFor(resolver.getSystemDeviceName()), QStringLiteral("Macos Device"));
    EXPECT_EQ(source->calls, 1);
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to get device name: ")));
}

TEST(DeviceNameResolver, PlatformFactsMakeReadableNames)
{
    // A generic name gives way to the model plus the last four characters of the identifier in
    // upper case, so 1234-abcd adds (ABCD). A personal name is kept without a suffix, and an
    // identifier that is absent or shorter than four characters, such as abc, adds nothing.
    EXPECT_EQ(DeviceNameResolver::resolveIosName(
                  { QStringLiteral("iPhone"), QStringLiteral("iPhone"), QStringLiteral("1234-abcd") }),
        QStringLiteral("iPhone (ABCD)"));
    EXPECT_EQ(DeviceNameResolver::resolveIosName(
                  { QStringLiteral("Anna's iPhone"), QStringLiteral("iPhone"), QStringLiteral("1234-abcd") }),
        QStringLiteral("Anna's iPhone"));
    EXPECT_EQ(
        DeviceNameResolver::resolveIosName({ QStringLiteral("iPod touch"), QStringLiteral("iPod"), std::nullopt }),
        QStringLiteral("iPod"));
    EXPECT_EQ(DeviceNameResolver::resolveIosName({ QString(), QStringLiteral("iPad"), QStringLiteral("abc") }),
        QStringLiteral("iPad"));

    // The suffix is again the last four characters, here including the dot. In the next case the
    // brand is not put in front, because the model already starts with it when case is ignored.
    EXPECT_EQ(DeviceNameResolver::resolveAndroidName(
                  { QStringLiteral("Samsung"), QStringLiteral("SM-G991B"), QStringLiteral("TP1A.220624.014") }),
        QStringLiteral("Samsung SM-G991B (.014)"));
    EXPECT_EQ(DeviceNameResolver::resolveAndroidName(
                  { QStringLiteral("samsung"), QStringLiteral("Samsung Galaxy"), QStringLiteral("abc") }),
        QStringLiteral("Samsung Galaxy"));

    // The browser name ends at the first slash. The system is appended only when it is known:
    // "Unknown", an absent value and an empty string all leave the browser name alone.
    EXPECT_EQ(DeviceNameResolver::formatWebClientName(QStringLiteral("Chrome/120.0"), QStringLiteral("Unknown")),
        QStringLiteral("Chrome"));
    EXPECT_EQ(DeviceNameResolver::formatWebClientName(QStringLiteral("Firefox"), QStringLiteral("Windows")),
        QStringLiteral("Firefox on Windows"));
    EXPECT_EQ(
        DeviceNameResolver::formatWebClientName(QStringLiteral("Safari/17/x"), std::nullopt), QStringLiteral("Safari"));
    EXPECT_EQ(DeviceNameResolver::formatWebClientName(QStringLiteral("Edge"), QString()), QStringLiteral("Edge"));
}

TEST(PluginDeviceInfoSource, LinuxPrefersThePrettyHostName)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("machine-info"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna’s Laptop\"\n");
    // Closing flushes the buffered text, which must be on disk before the source opens the path by
    // itself.
    file.close();
    PluginDeviceInfoSource pretty(path);
    EXPECT_EQ(QCoro::waitFor(pretty.linuxName()), QStringLiteral("Anna’s Laptop"));

    // With no file to read, the lookup falls back to the machine's host name.
    PluginDeviceInfoSource plain(scratch.filePath(QStringLiteral("missing")));
    EXPECT_EQ(QCoro::waitFor(plain.linuxName()), QSysInfo::machineHostName());
}
