#pragma once

#include <QCoroTask>

namespace tavlimo {

// Follows whether transfers run while the application is in the background.
class BackgroundTransferManager {
public:
    static BackgroundTransferManager& instance();

    QCoro::Task<> initialize();
    // A status from the server's lifecycle handling: true when the application went to the
    // background with transfers running.
    void onTransferStatusChanged(bool transfersInBackground);
    void dispose();
    bool backgroundTaskActive() const { return active_; }

private:
    bool active_ = false;
};

} // namespace tavlimo
