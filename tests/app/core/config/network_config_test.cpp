/*
 * Checks how NetworkConfig loads its port settings from a preference store, saves them and reports
 * failed writes, and how its shared instance comes into being. Most tests build a config on their
 * own in-memory store and wait for the load; the last one goes through the process-wide store and
 * instance.
 */
#include "app/core/config/network_config.h"
#include "app/core/config/preference_write_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(NetworkConfig, DefaultsCoverTenPortsFrom5151)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    NetworkConfig config(store);
    QCoro::waitFor(config.load());
    EXPECT_EQ(config.initialPort(), 5151);
    EXPECT_EQ(config.maxPortAttempts(), 10);
    // Ten attempts starting at 5151 end at 5151 + 10 - 1 = 5160.
    EXPECT_EQ(config.initialPort() + config.maxPortAttempts() - 1, 5160);
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("已加载网络配置: 初始端口=5151, 最大尝试次数=10")));
    // Loading must not write the defaults back to the store.
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST(NetworkConfig, EachStoredValueReplacesItsDefault)
{
    struct Case {
        QVariant port;
        QVariant attempts;
        int expectedPort;
        int expectedAttempts;
    };
    // An invalid QVariant means the key is not stored. A value of the wrong kind falls back to its
    // default: text or 2^40, which does not fit a 32-bit int, gives port 5151, and a bool or 2.5
    // gives 10 attempts.
    const Case cases[] = {
        { {}, 3, 5151, 3 },
        { 6100, {}, 6100, 10 },
        { 6100, 20, 6100, 20 },
        { QStringLiteral("abc"), true, 5151, 10 },
        { qint64(1) << 40, 2.5, 5151, 10 },
    };
    for (const auto& c : cases) {
        MemoryPreferenceStore store;
        if (c.port.isValid())
            store.setValue(NetworkConfig::kInitialPortKey, c.port);
        if (c.attempts.isValid())
            store.setValue(NetworkConfig::kMaxPortAttemptsKey, c.attempts);
        NetworkConfig config(store);
        QCoro::waitFor(config.load());
        EXPECT_EQ(config.initialPort(), c.expectedPort) << c.port.toString().toStdString();
        EXPECT_EQ(config.maxPortAttempts(), c.expectedAttempts) << c.attempts.toString().toStdString();
    }
}

TEST(NetworkConfig, SettingAFieldSavesBothValues)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    NetworkConfig config(store);
    QCoro::waitFor(config.load());
    config.setInitialPort(6000);
    EXPECT_EQ(config.initialPort(), 6000);
    EXPECT_EQ(store.getInt(NetworkConfig::kInitialPortKey), 6000);
    // The attempts were never set, yet the default 10 is stored along with the port.
    EXPECT_EQ(store.getInt(NetworkConfig::kMaxPortAttemptsKey), 10);
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("已保存网络配置: 初始端口=6000, 最大尝试次数=10")));

    config.setMaxPortAttempts(4);
    EXPECT_EQ(store.getInt(NetworkConfig::kMaxPortAttemptsKey), 4);

    // A second config on the same store shows that the values come from the store and not from the
    // first object's memory.
    NetworkConfig reloaded(store);
    QCoro::waitFor(reloaded.load());
    EXPECT_EQ(reloaded.initialPort(), 6000);
    EXPECT_EQ(reloaded.maxPortAttempts(), 4);
}

TEST(NetworkConfig, AFailedSaveIsRaisedWhenAwaitedAndOnlyLoggedFromASetter)
{
    test::LogCapture logs;
    MemoryPreferenceStore store;
    NetworkConfig config(store);
    store.failWrites = true;
    // A caller that awaits the save gets the exception itself.
    EXPECT_TRUE(test::waitForThrow<PreferenceWriteError>(config.saveConfig()));

    config.setInitialPort(7000);
    // The new port stays in force in memory although it could not be stored.
    EXPECT_EQ(config.initialPort(), 7000);
    // The capture spans both failed saves, so exactly one of them may warn.
    EXPECT_EQ(logs.messages(LogLevel::Warning).size(), 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("已保存网络配置")));
}

TEST(NetworkConfig, InstanceExistsOnlyAfterInitialize)
{
    try {
        // This holds only while nothing earlier in the same process has called initialize().
        NetworkConfig::instance();
        FAIL() << "instance() before initialize() must throw";
    } catch (const NetworkConfigStateError& error) {
        EXPECT_STREQ(error.what(), "NetworkConfig 未初始化，请先调用 initialize()");
    }

    auto store = std::make_shared<MemoryPreferenceStore>();
    // A port other than the default shows that initialize() also loads the stored values.
    store->setInt(NetworkConfig::kInitialPortKey, 7000);
    PreferenceStore::setInstance(store);
    NetworkConfig* first = QCoro::waitFor(NetworkConfig::initialize());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(&NetworkConfig::instance(), first);
    EXPECT_EQ(NetworkConfig::instance().initialPort(), 7000);
    // A second initialize() gives back the existing object, so pointers to it stay valid.
    EXPECT_EQ(QCoro::waitFor(NetworkConfig::initialize()), first);
}
