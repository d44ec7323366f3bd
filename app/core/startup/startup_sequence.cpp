/*
 * Runs the start-up hooks in a fixed order inside one coroutine and skips those left empty.
 * Failures are treated in three ways: a crypto or account service error is printed and ignored,
 * the directory set-up runs detached with its error logged, and an exception from another awaited
 * or direct step ends run() before the UI starts. The sequence object must outlive the task, which
 * uses its hooks and logger throughout.
 */
#include "app/core/startup/startup_sequence.h"

#include "app/core/utils/debug_print.h"
#include "app/core/utils/async.h"

#include <execinfo.h>

#include <cstdlib>

namespace tavlimo {

namespace {

QString currentStackTrace()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    // backtrace_symbols() returns null when it cannot allocate its result.
    if (!symbols)
        return QStringLiteral("(no stack trace)");
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The array and its strings are one allocation, so a single free releases them; freeing the
    // strings one by one would be an error.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

// Takes the hook by reference, so it must outlive the wait; the callers await at once and their
// hooks live in steps_. An empty hook completes immediately.
template <typename Hook>
QCoro::Task<> awaitHook(const Hook& hook)
{
    if (hook)
        co_await hook();
}

} // namespace

// Logged before the step runs, so the last name in the log is the step that was under way when
// start-up ended.
void StartupSequence::step(const char* name)
{
    logger_.fine(QStringLiteral("Start-up step: ") + QString::fromLatin1(name));
}

QCoro::Task<> StartupSequence::run()
{
    if (steps_.bindUi)
        steps_.bindUi();
    // Stays false when the hook is empty, so start-up goes on; a hook that yields true ends it
    // here, before logging is set up.
    bool stop = false;
    if (steps_.runClipboardLocalDemo)
        stop = co_await steps_.runClipboardLocalDemo();
    if (stop)
        co_return;
    if (steps_.setUpLogging)
        steps_.setUpLogging();

    step("register lifecycle observer");
    if (steps_.registerLifecycleObserver)
        steps_.registerLifecycleObserver();

    step("init directories");
    // Later steps run without waiting for this and cannot count on its having finished.
    if (steps_.initPathManager)
        startDetached(steps_.initPathManager(), logger_, QStringLiteral("PathManager init failed: "));

    step("open preferences");
    co_await awaitHook(steps_.openPreferences);
    step("run migrations");
    co_await awaitHook(steps_.runMigrations);

    step("crypto ready");
    try {
        co_await awaitHook(steps_.ensureCryptoReady);
    } catch (...) {
        debugPrint(QStringLiteral("CryptoService 初始化失败（已忽略，加密相关能力将不可用）: ")
                   + describeException(std::current_exception()));
    }

    step("review bookkeeping");
    co_await awaitHook(steps_.initReview);
    step("analytics");
    co_await awaitHook(steps_.initStats);

    step("create services");
    if (steps_.createServices)
        steps_.createServices();

    step("start account services");
    startAccountServices();

    step("network configuration");
    co_await awaitHook(steps_.initNetworkConfig);

    step("background services");
    // One after the other: an entry that throws keeps the later ones, and the window, from being
    // reached.
    for (const auto& init : steps_.initBackground)
        co_await awaitHook(init);

    step("firewall");
    co_await awaitHook(steps_.initFirewall);

    step("prepare window");
    co_await awaitHook(steps_.prepareWindow);
    step("fix window size");
    co_await awaitHook(steps_.fixWindowSize);

    step("launch at startup default");
    if (steps_.applyLaunchAtStartupDefault)
        steps_.applyLaunchAtStartupDefault();

    step("transfer status callback");
    if (steps_.registerTransferCallback)
        steps_.registerTransferCallback();

    step("update service");
    co_await awaitHook(steps_.initUpdate);

    step("start UI");
    if (steps_.startUi)
        steps_.startUi();
}

void StartupSequence::startAccountServices()
{
    // The try surrounds the whole loop, not each entry: if the second of three throws, the first
    // stays started, the third is skipped and run() continues.
    try {
        for (const auto& start : steps_.startAccountServices)
            if (start)
                start();
    } catch (...) {
        debugPrint(QStringLiteral("账号服务启动初始化失败（已忽略，不影响主流程）: ")
                   + describeException(std::current_exception()) + QLatin1Char('\n') + currentStackTrace());
    }
}

} // namespace tavlimo
