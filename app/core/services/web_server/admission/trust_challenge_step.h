#pragma once

#include "app/core/services/web_server/admission/trust_challenge_info.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace tavlimo {

class AdmissionEnvironment;
class AdmissionTrustStore;

// A connection's proof that it holds the pinned private key of the trusted id it claims: the
// challenge sent, the ten seconds it has to answer, and the check of its answer. One challenge at
// a time; callers asking for the same id share it.
class TrustChallengeStep : public std::enable_shared_from_this<TrustChallengeStep> {
public:
    using Send = std::function<void(const Json&)>;

    TrustChallengeStep(AdmissionTrustStore& trustStore, AdmissionEnvironment& environment, Clock& clock, Send send);

    QCoro::Task<bool> prove(QString connectionId, QString claimedId);
    void handleResponse(const QString& connectionId, const Json& message);
    bool isPending() const { return pending_ != nullptr; }
    // The connection is ending: a proof it still owes fails.
    void abandon();

private:
    // Logged under the admission's name: the step is a part of it.
    Logger logger_ { QStringLiteral("ConnectionAdmission") };
    AdmissionTrustStore& trustStore_;
    AdmissionEnvironment& environment_;
    Clock& clock_;
    Send send_;
    std::shared_ptr<TrustChallengeInfo> pending_;
};

} // namespace tavlimo
