#pragma once

#include "app/core/services/web_server/websocket/connection_limits.h"
#include "app/core/utils/log_budget.h"
#include "app/core/utils/token_bucket.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tavlimo {

// What one peer connection may still make this server do: the log records it may cause, the
// frames it may send before admission, the handshakes answered, the device descriptions taken
// and the error answers given. A peer that floods gets less, not more.
class ConnectionAllowance {
public:
    ConnectionAllowance(Clock& clock, const ConnectionLimits& limits, const QString& source);

    LogBudget& logBudget() { return log_; }
    // One frame before admission; false once the connection has sent more than it may.
    bool takeUnadmittedFrame() { return unadmittedFrames_.take(); }
    bool takeDeviceInfo() { return deviceInfos_.take(); }
    bool takeRefusalReply() { return refusalReplies_.take(); }
    // The connection is being turned away: true the first time only, so it is closed once.
    bool turnAway() { return !std::exchange(turnedAway_, true); }
    // A handshake is answered once per key pair, and for a few pairs at most.
    bool mayAnswerHandshake(const QString& encryptionKey, const QString& signingKey) const;
    void handshakeAnswered(const QString& encryptionKey, const QString& signingKey);

private:
    LogBudget log_;
    TokenBucket unadmittedFrames_;
    TokenBucket deviceInfos_;
    TokenBucket refusalReplies_;
    int handshakeKeyPairs_;
    QSet<QString> answeredKeyPairs_;
    bool turnedAway_ = false;
};

// The allowances of all live connections, each made on first use and dropped with its
// connection (explicitly when the registry forgets it, at the latest when the object goes).
// Shared, so that a frame whose handling ends its connection keeps its allowance to the end.
class ConnectionAllowances {
public:
    using Describe = std::function<QString(QObject* connection)>;

    ConnectionAllowances(Clock& clock, ConnectionLimits limits = {}, Describe describe = {});
    ~ConnectionAllowances();

    std::shared_ptr<ConnectionAllowance> of(QObject* connection);
    void forget(QObject* connection);
    int size() const { return int(allowances_.size()); }

private:
    struct Held {
        std::shared_ptr<ConnectionAllowance> allowance;
        QMetaObject::Connection watch;
    };

    Clock& clock_;
    ConnectionLimits limits_;
    Describe describe_;
    std::unordered_map<QObject*, Held> allowances_;
};

} // namespace tavlimo
