#pragma once

namespace tavlimo::host {

// The software-update framework as far as the host needs it.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void start() = 0;
    virtual bool started() const = 0;
    virtual bool sessionInProgress() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    // A check the user asked for; the framework shows its own windows from then on.
    virtual void checkForUpdates() = 0;
};

// No update feed serves this build (a distribution package is updated by the package manager,
// a build from source by building a newer one), so the updater can never check.
class FeedlessUpdaterController final : public UpdaterController {
public:
    void start() override { started_ = true; }
    bool started() const override { return started_; }
    bool sessionInProgress() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}

private:
    bool started_ = false;
};

// For tests.
class MemoryUpdaterController final : public UpdaterController {
public:
    void start() override { isStarted = true; }
    bool started() const override { return isStarted; }
    bool sessionInProgress() const override { return inProgress; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }

    bool isStarted = false;
    bool inProgress = false;
    bool canCheck = false;
    int checks = 0;
};

} // namespace tavlimo::host
