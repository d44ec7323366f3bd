#pragma once

#include "app/core/services/account/api_result.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/shared_task.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

// The short-lived clipboard-scoped bearer that the account service issues in exchange for the
// access token. It belongs to one access token at a time and is handed out only while now is
// 30 s short of the earliest of its own expiry, its lifetime and the access token's expiry.
// Simultaneous callers share one exchange; `invalidate` makes a running one finish into nothing.
class DedicatedClipboardTokenCache {
public:
    using Exchange = std::function<QCoro::Task<ApiResult>(QString accessToken)>;

    DedicatedClipboardTokenCache(Exchange exchange, Clock& clock);

    // The token, or null when the account gives no clipboard access now; raises
    // ClipboardTokenTransientException for a temporary condition.
    QCoro::Task<std::optional<QString>> get(QString accessToken, qint64 accessExpiresAtMs);
    void invalidate();

private:
    QCoro::Task<std::optional<QString>> fetch(QString accessToken, quint64 generation, qint64 startedAtMs);
    std::optional<qint64> usableUntil(const Json& reply, qint64 startedAtMs) const;

    Exchange exchange_;
    Clock& clock_;
    quint64 generation_ = 0;
    std::optional<QString> accessToken_;
    std::optional<qint64> accessExpiryBoundMs_;
    std::optional<QString> token_;
    qint64 tokenUsableUntilMs_ = 0;
    std::optional<SharedTask<std::optional<QString>>> inFlight_;
};

} // namespace tavlimo
