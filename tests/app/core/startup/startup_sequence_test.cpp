// The order of start-up, and what it does when a step fails: a crypto failure is printed and
// passed over, an account start that raises stops the ones after it, and the clipboard hook
// can end start-up before anything else runs.
#include "app/core/utils/debug_print.h"
#include "app/core/startup/startup_sequence.h"
#include "tests/support/virtual_clock.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavlimo {
// Declared here and defined at the end of the file, both directly in tavlimo. A declaration inside
// the unnamed namespace would name a different function, one without a definition.
QCoro::Task<> failing();
namespace {

class StartupSequenceTest : public ::testing::Test {
protected:
    // The steps append their names here as they run; the tests compare the list with the expected
    // order.
    QStringList order_;
    QStringList printed_;
    DebugPrintSink previous_;

    void SetUp() override
    {
        // The sink is shared by the whole process and this one captures the fixture, so TearDown
        // has to put the earlier one back before the fixture is gone.
        previous_ = setDebugPrintSink([this](const QString& line) { printed_ << line; });
    }
    void TearDown() override { setDebugPrintSink(previous_); }

    StartupSteps::Action record(const char* name)
    {
        return [this, name] { order_ << QString::fromLatin1(name); };
    }
    // The lambda is no coroutine itself; it only calls recorded(), which gets the list's address
    // and its own copy of the name. The task therefore does not need the lambda's captures once
    // the call has returned.
    StartupSteps::AsyncAction recordAsync(const char* name)
    {
        return [this, name]() -> QCoro::Task<> { return recorded(&order_, QString::fromLatin1(name)); };
    }
    static QCoro::Task<> recorded(QStringList* order, QString name)
    {
        *order << name;
        co_return;
    }

    // A complete set of steps that only write down their names. Each failure test takes this set
    // and replaces one step, so the names here and in fullOrder have to stay the same.
    StartupSteps allSteps()
    {
        StartupSteps steps;
        steps.bindUi = record("bind");
        // The false means start-up goes on after the hook; the last test replaces it with true.
        steps.runClipboardLocalDemo = [this]() -> QCoro::Task<bool> { return demo(&order_, false); };
        steps.setUpLogging = record("logging");
        steps.registerLifecycleObserver = record("lifecycle");
        steps.initPathManager = recordAsync("paths");
        steps.openPreferences = recordAsync("preferences");
        steps.runMigrations = recordAsync("migrations");
        steps.ensureCryptoReady = recordAsync("crypto");
        steps.initReview = recordAsync("review");
        steps.initStats = recordAsync("stats");
        steps.createServices = record("services");
        // The position matters to a test below, which replaces entry 1, "peer", and expects
        // "account" to run and "clipboard" not to.
        steps.startAccountServices = {record("account"), record("peer"), record("clipboard")};
        steps.initNetworkConfig = recordAsync("network");
        steps.initBackground = {recordAsync("task"), recordAsync("service manager"), recordAsync("transfer manager")};
        steps.initFirewall = recordAsync("firewall");
        steps.prepareWindow = recordAsync("window");
        steps.fixWindowSize = recordAsync("not resizable");
        steps.applyLaunchAtStartupDefault = record("launch default");
        steps.registerTransferCallback = record("transfer callback");
        steps.initUpdate = recordAsync("update");
        steps.startUi = record("ui");
        return steps;
    }
    static QCoro::Task<bool> demo(QStringList* order, bool stop)
    {
        *order << QStringLiteral("demo");
        co_return stop;
    }
    void run(StartupSteps steps)
    {
        StartupSequence sequence(std::move(steps));
        bool done = false;
        // The lambda captures nothing and takes the sequence and the flag as references, so its
        // coroutine depends on these two locals and not on the closure. Both live until run()
        // returns.
        auto runner = [](StartupSequence& s, bool& d) -> QCoro::Task<> {
            co_await s.run();
            d = true;
        };
        auto running = runner(sequence, done);
        // Gives the coroutine up to ten rounds of events and stops as soon as it is done. A
        // start-up that hangs then fails the assertion below and does not block the test.
        for (int i = 0; i < 10 && !done; ++i)
            test::drainEvents();
        ASSERT_TRUE(done);
    }
};

// Has to list the names in the order StartupSequence runs the steps, not merely the order
// allSteps() fills them in; a new step needs an entry in both places.
const QStringList fullOrder{
    QStringLiteral("bind"),         QStringLiteral("demo"),           QStringLiteral("logging"),
    QStringLiteral("lifecycle"),    QStringLiteral("paths"),          QStringLiteral("preferences"),
    QStringLiteral("migrations"),   QStringLiteral("crypto"),         QStringLiteral("review"),
    QStringLiteral("stats"),        QStringLiteral("services"),       QStringLiteral("account"),
    QStringLiteral("peer"),         QStringLiteral("clipboard"),      QStringLiteral("network"),
    QStringLiteral("task"),         QStringLiteral("service manager"), QStringLiteral("transfer manager"),
    QStringLiteral("firewall"),     QStringLiteral("window"),         QStringLiteral("not resizable"),
    QStringLiteral("launch default"), QStringLiteral("transfer callback"), QStringLiteral("update"),
    QStringLiteral("ui"),
};

TEST_F(StartupSequenceTest, RunsEveryStepInOrder)
{
    run(allSteps());
    EXPECT_EQ(order_, fullOrder);
    EXPECT_TRUE(printed_.isEmpty());
}

TEST_F(StartupSequenceTest, ACryptoFailureIsPrintedAndStartUpGoesOn)
{
    StartupSteps steps = allSteps();
    steps.ensureCryptoReady = []() -> QCoro::Task<> { return failing(); };
    run(std::move(steps));
    QStringList expected = fullOrder;
    // The replacement step throws without recording anything, so its name is missing. Every other
    // step still has to run, in the same order.
    expected.removeAll(QStringLiteral("crypto"));
    EXPECT_EQ(order_, expected);
    ASSERT_EQ(printed_.size(), 1);
    EXPECT_EQ(printed_[0], QStringLiteral("CryptoService 初始化失败（已忽略，加密相关能力将不可用）: keychain locked"));
}

TEST_F(StartupSequenceTest, AnAccountStartThatRaisesStopsTheOnesAfterIt)
{
    StartupSteps steps = allSteps();
    // Entry 1 lies between "account" and "clipboard", so one test shows that what came before has
    // run, what follows in the list has not, and start-up still reaches the UI.
    steps.startAccountServices[1] = [] { throw std::runtime_error("peer service broke"); };
    run(std::move(steps));
    EXPECT_TRUE(order_.contains(QStringLiteral("account")));
    EXPECT_FALSE(order_.contains(QStringLiteral("clipboard")));
    EXPECT_TRUE(order_.contains(QStringLiteral("ui")));
    ASSERT_EQ(printed_.size(), 1);
    // Only the beginning is compared, because the stack trace after it varies. The message already
    // ends in one line break, so a count above 1 means at least one more line follows.
    EXPECT_TRUE(printed_[0].startsWith(QStringLiteral("账号服务启动初始化失败（已忽略，不影响主流程）: peer service broke\n")));
    EXPECT_GT(printed_[0].count(QLatin1Char('\n')), 1) << "the stack trace follows";
}

TEST_F(StartupSequenceTest, TheClipboardHookCanEndStartUpAtOnce)
{
    StartupSteps steps = allSteps();
    steps.runClipboardLocalDemo = [this]() -> QCoro::Task<bool> { return demo(&order_, true); };
    run(std::move(steps));
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    EXPECT_EQ(order_, (QStringList{QStringLiteral("bind"), QStringLiteral("demo")}));
}

} // namespace
} // namespace tavlimo

namespace tavlimo {
// The co_return makes this a coroutine even though it is never reached, so the exception travels
// in the task and comes out where the step is awaited.
QCoro::Task<> failing()
{
    throw std::runtime_error("keychain locked");
    co_return;
}
} // namespace tavlimo
