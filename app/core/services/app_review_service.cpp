/*
 * Stores the time of the first start once, in milliseconds, and leaves it alone on later starts.
 * Initialization opens the preference store lazily and turns failures into a log line, so they do
 * not reach the caller.
 */
#include "app/core/services/app_review_service.h"

#include "app/core/utils/async.h"

#include <stdexcept>

namespace tavlimo {

AppReviewService::AppReviewService(std::function<PreferenceStore&()> openStore, Clock& clock)
    : openStore_(std::move(openStore)), clock_(clock)
{
}

AppReviewService& AppReviewService::instance()
{
    static AppReviewService service([]() -> PreferenceStore& { return PreferenceStore::instance(); }, Clock::system());
    return service;
}

QCoro::Task<> AppReviewService::initialize()
{
    if (initialized_)
        co_return;
    try {
        store_ = &openStore_();
        // The write runs only when the key is absent; otherwise each start would overwrite the
        // first date.
        if (!store_->contains(kFirstUseDateKey) && !store_->setInt(kFirstUseDateKey, clock_.nowMs()))
            throw std::runtime_error("the preference store refused the first-use date");
        // Set only after success, so a failed attempt can be repeated by calling again.
        initialized_ = true;
        logger_.info(QStringLiteral("[AppReviewService] 初始化完成"));
    } catch (...) {
        logger_.warning(QStringLiteral("[AppReviewService] 初始化失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> AppReviewService::recordTextMessageSuccess()
{
    co_return;
}

} // namespace tavlimo
