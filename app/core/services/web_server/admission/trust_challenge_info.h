#pragma once

#include "app/core/utils/clock.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tavlimo {

// One proof of possession in progress: the challenge sent, the trusted id claimed, and the
// truth-value result that every caller asking for the same proof awaits. Completed at most once.
class TrustChallengeInfo : public QObject {
    Q_OBJECT
public:
    TrustChallengeInfo(QString challenge, QString deviceId)
        : challenge_(std::move(challenge))
        , deviceId_(std::move(deviceId))
    {
    }

    const QString& challenge() const { return challenge_; }
    const QString& deviceId() const { return deviceId_; }
    bool isCompleted() const { return result_.has_value(); }
    std::optional<bool> result() const { return result_; }

    void complete(bool value);
    void setTimer(std::unique_ptr<ClockTimer> timer) { timer_ = std::move(timer); }

signals:
    void completed(bool value);

private:
    QString challenge_;
    QString deviceId_;
    std::optional<bool> result_;
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace tavlimo
