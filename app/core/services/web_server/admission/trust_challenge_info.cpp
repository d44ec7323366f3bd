/*
 * Settles a challenge: the first verdict is stored, the timer stopped, then waiters told.
 */
#include "app/core/services/web_server/admission/trust_challenge_info.h"

namespace tavlimo {

void TrustChallengeInfo::complete(bool value)
{
    if (result_)
        return;
    result_ = value;
    if (timer_)
        timer_->stop();
    emit completed(value);
}

} // namespace tavlimo
