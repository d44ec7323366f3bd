/*
 * Keeps one allowance per live connection object: of makes it on first use and hands out the same
 * one until forget or the object's destruction drops it. Its buckets and log budget bound what the
 * peer may cause. A set of answered key pairs bounds the handshakes, which need mayAnswerHandshake
 * before the answer and handshakeAnswered after it.
 */
#include "app/core/services/web_server/websocket/connection_allowance.h"

namespace tavlimo {

namespace {
QString keyPair(const QString& encryptionKey, const QString& signingKey)
{
    // The line break keeps "ab" with "c" apart from "a" with "bc".
    return encryptionKey + QLatin1Char('\n') + signingKey;
}
} // namespace

ConnectionAllowance::ConnectionAllowance(Clock& clock, const ConnectionLimits& limits, const QString& source)
    : log_(clock, limits.logBurst, limits.logRecordsPerSecond, source)
    , unadmittedFrames_(clock, limits.unadmittedFrameBurst, limits.unadmittedFramesPerSecond)
    , deviceInfos_(clock, limits.deviceInfoBurst, limits.deviceInfosPerSecond)
    , refusalReplies_(clock, limits.refusalReplyBurst, limits.refusalRepliesPerSecond)
    , handshakeKeyPairs_(limits.handshakeKeyPairs)
{
}

bool ConnectionAllowance::mayAnswerHandshake(const QString& encryptionKey, const QString& signingKey) const
{
    // Only checks and records nothing; with a limit of 4, a fifth distinct pair is refused.
    return !answeredKeyPairs_.contains(keyPair(encryptionKey, signingKey))
        && answeredKeyPairs_.size() < handshakeKeyPairs_;
}

void ConnectionAllowance::handshakeAnswered(const QString& encryptionKey, const QString& signingKey)
{
    answeredKeyPairs_.insert(keyPair(encryptionKey, signingKey));
}

ConnectionAllowances::ConnectionAllowances(Clock& clock, ConnectionLimits limits, Describe describe)
    : clock_(clock)
    , limits_(limits)
    , describe_(std::move(describe))
{
}

ConnectionAllowances::~ConnectionAllowances()
{
    // The watches capture this, so they must not outlive the map.
    for (auto& [connection, held] : allowances_)
        QObject::disconnect(held.watch);
}

std::shared_ptr<ConnectionAllowance> ConnectionAllowances::of(QObject* connection)
{
    auto it = allowances_.find(connection);
    if (it == allowances_.end()) {
        const QString source = describe_ ? describe_(connection) : QStringLiteral("a connection");
        Held held { std::make_shared<ConnectionAllowance>(clock_, limits_, source), {} };
        held.watch = QObject::connect(connection, &QObject::destroyed, [this, connection] { forget(connection); });
        it = allowances_.emplace(connection, std::move(held)).first;
    }
    return it->second.allowance;
}

void ConnectionAllowances::forget(QObject* connection)
{
    const auto it = allowances_.find(connection);
    if (it == allowances_.end())
        return;
    // The object may live on; a later call of of then makes a new entry with its own watch.
    QObject::disconnect(it->second.watch);
    allowances_.erase(it);
}

} // namespace tavlimo
