/*
 * Answers whether a device id is claimed by a connection other than the one asking, from two
 * sources: the claims recorded here by add and the registry's own mapping. Claims are held as weak
 * pointers and ended ones are dropped when the id is next added to or asked about, so a missed
 * remove does not block the id for good.
 */
#include "app/core/services/web_server/admission/identity_claims.h"

#include "app/core/services/web_server/pipeline_registry.h"

#include <algorithm>

namespace tavlimo {

IdentityClaims::IdentityClaims(PipelineRegistry& registry)
    : registry_(registry)
{
}

void IdentityClaims::dropEnded(QList<QPointer<QObject>>& list) const
{
    // A claim ends when its object is destroyed, which nulls the QPointer, or when the registry no
    // longer has an id for it, even if the object still exists.
    list.erase(std::remove_if(list.begin(), list.end(),
                   [this](const QPointer<QObject>& c) { return !c || !registry_.getConnectionId(c); }),
        list.end());
}

void IdentityClaims::add(QObject* connection, const QString& deviceId)
{
    auto& list = claimants_[deviceId];
    dropEnded(list);
    if (!list.contains(connection))
        list.append(connection);
}

void IdentityClaims::remove(QObject* connection, const QString& deviceId)
{
    if (auto it = claimants_.find(deviceId); it != claimants_.end()) {
        it->removeAll(QPointer<QObject>(connection));
        if (it->isEmpty())
            claimants_.erase(it);
    }
}

bool IdentityClaims::hasOtherLiveClaimant(QObject* connection, const QString& deviceId)
{
    auto it = claimants_.find(deviceId);
    if (it != claimants_.end()) {
        auto& list = it.value();
        dropEnded(list);
        if (list.isEmpty()) {
            claimants_.erase(it);
        } else {
            for (const auto& other : list)
                if (other != connection)
                    return true;
        }
    }
    // Reached also when the asker is the sole recorded claimant; a connection can be mapped to the
    // id without having locked it.
    for (QObject* other : registry_.connectionsOf(deviceId))
        if (other != connection && registry_.getConnectionId(other))
            return true;
    return false;
}

} // namespace tavlimo
