#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QCoroTask>

#include <functional>

namespace tavlimo {

// Records the day of first use, for a store review that may be asked for one day. No review
// is ever requested.
class AppReviewService {
public:
    static inline const QString kFirstUseDateKey = QStringLiteral("review_first_use_date");

    AppReviewService(std::function<PreferenceStore&()> openStore, Clock& clock);

    static AppReviewService& instance();

    QCoro::Task<> initialize();
    // Called by the message store for every text message and completed file; nothing follows.
    QCoro::Task<> recordTextMessageSuccess();

    bool isInitialized() const { return initialized_; }

private:
    std::function<PreferenceStore&()> openStore_;
    Clock& clock_;
    PreferenceStore* store_ = nullptr;
    bool initialized_ = false;
    Logger logger_{QStringLiteral("AppReviewService")};
};

} // namespace tavlimo
