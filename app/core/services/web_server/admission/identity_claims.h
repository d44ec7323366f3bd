#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tavlimo {

class PipelineRegistry;

// Which live connections locked their identity to each device id, in locking order. A connection
// may take a device's keys only while no other live connection speaks for that device, so the
// question "does anyone else claim this id?" spans every connection of the server.
class IdentityClaims {
public:
    explicit IdentityClaims(PipelineRegistry& registry);

    void add(QObject* connection, const QString& deviceId);
    void remove(QObject* connection, const QString& deviceId);
    // Another connection that the registry still knows claims the id, by a lock or by its mapping.
    bool hasOtherLiveClaimant(QObject* connection, const QString& deviceId);
    void clear() { claimants_.clear(); }

private:
    void dropEnded(QList<QPointer<QObject>>& list) const;

    PipelineRegistry& registry_;
    QHash<QString, QList<QPointer<QObject>>> claimants_;
};

} // namespace tavlimo
