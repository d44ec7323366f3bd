#pragma once

#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace tavlimo {

// The application's start-up, one step after the other. Every step is a hook so that tests
// can put their own in; production() wires the real services.
struct StartupSteps {
    using Action = std::function<void()>;
    using AsyncAction = std::function<QCoro::Task<>()>;

    Action bindUi;
    std::function<QCoro::Task<bool>()> runClipboardLocalDemo;
    Action setUpLogging;
    Action registerLifecycleObserver;
    AsyncAction initPathManager; // started, not awaited
    AsyncAction openPreferences;
    AsyncAction runMigrations;
    AsyncAction ensureCryptoReady; // may fail; start-up goes on
    AsyncAction initReview;
    AsyncAction initStats;
    Action createServices;
    // Each starts one service without awaiting it; one that raises stops the rest of the list.
    std::vector<Action> startAccountServices;
    AsyncAction initNetworkConfig;
    std::vector<AsyncAction> initBackground;
    AsyncAction initFirewall;
    AsyncAction prepareWindow;
    AsyncAction fixWindowSize;
    Action applyLaunchAtStartupDefault; // starts it, not awaited
    Action registerTransferCallback;
    AsyncAction initUpdate;
    Action startUi;
};

class StartupSequence {
public:
    explicit StartupSequence(StartupSteps steps) : steps_(std::move(steps)) {}

    // Completes once the UI has been started, or at once when the clipboard hook says so.
    QCoro::Task<> run();

private:
    void step(const char* name);
    void startAccountServices();

    Logger logger_{QStringLiteral("Startup")};
    StartupSteps steps_;
};

} // namespace tavlimo
