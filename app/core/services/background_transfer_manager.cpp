#include "app/core/services/background_transfer_manager.h"

namespace tavlimo {

BackgroundTransferManager& BackgroundTransferManager::instance()
{
    static BackgroundTransferManager manager;
    return manager;
}

QCoro::Task<> BackgroundTransferManager::initialize()
{
    co_return;
}

void BackgroundTransferManager::onTransferStatusChanged(bool transfersInBackground)
{
    active_ = transfersInBackground;
}

void BackgroundTransferManager::dispose()
{
    active_ = false;
}

} // namespace tavlimo
