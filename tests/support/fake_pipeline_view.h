/*
 * Stands in for the connection registry, so envelope handling can run without sockets. A test adds
 * connections, admits them for devices and may mark some as failing; the overrides then answer
 * from those tables and record frames, heartbeats, published messages and attestations in public
 * containers for the test to inspect. Connections are identified by pointer and owned by the fake,
 * so those pointers must not be used after it is gone.
 */
#pragma once
#include "app/core/services/web_server/messaging/pipeline_connection_view.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavlimo::test {

// An in-memory registry and verification record for the envelope path: connections are plain
// QObjects, every written frame is recorded per connection.
class FakePipelineView final : public PipelineConnectionView {
public:
    explicit FakePipelineView(QString ownId) : ownId_(std::move(ownId)) {}

    QObject* addConnection()
    {
        // Each object is allocated separately, so pointers already handed out stay valid when the
        // vector grows.
        connections_.push_back(std::make_unique<QObject>());
        return connections_.back().get();
    }
    // Authorises and binds the connection for the device and puts it in the device's fan-out.
    void admit(QObject* connection, const QString& deviceId)
    {
        authorized_[connection] = deviceId;
        bound_[connection] = deviceId;
        // Both lists are checked first, so admitting the same pair twice adds no duplicates.
        if (!deviceIds_.contains(deviceId))
            deviceIds_.append(deviceId);
        if (!fanOut_[deviceId].contains(connection))
            fanOut_[deviceId].append(connection);
    }
    // Makes a device known without a connection: hasDeviceInfo returns true while
    // deviceConnections stays empty.
    void addDeviceRecord(const QString& deviceId)
    {
        if (!deviceIds_.contains(deviceId))
            deviceIds_.append(deviceId);
    }
    void failWritesOn(QObject* connection) { failing_.insert(connection); }

    QString ownDeviceId() const override { return ownId_; }
    // The ids are this fake's; what they let through is the admission's own rule.
    SealedPassage mayPassSealed(QObject* c, const Json& innerType) const override
    {
        // The contains checks keep a missing id as nullopt; value alone would turn it into an
        // empty string.
        return sealedPassageOf(
            authorized_.contains(c) ? std::optional<QString>(authorized_.value(c)) : std::nullopt,
            bound_.contains(c) ? std::optional<QString>(bound_.value(c)) : std::nullopt, innerType);
    }
    QString connectionIdOf(QObject* c) const override
    {
        // The id is the position in order of adding, so the second connection is
        // fake_connection_1. Connections are never removed, which keeps ids stable; an unknown
        // pointer gets an empty string.
        for (size_t i = 0; i < connections_.size(); ++i) {
            if (connections_[i].get() == c)
                return QStringLiteral("fake_connection_%1").arg(i);
        }
        return {};
    }
    void markHeartbeatSeen(QObject* c) override { ++heartbeats[c]; }
    void sendText(QObject* c, const QString& frame) override
    {
        // Throws before recording, so a failed frame never shows up in sent.
        if (failing_.contains(c))
            throw std::runtime_error("socket closed");
        sent[c].append(frame);
    }
    void sendUtf8Text(QObject* c, const QByteArray& utf8) override { sendText(c, QString::fromUtf8(utf8)); }
    void publish(const Json& message) override { published.push_back(message); }
    void feedAttestation(QObject* c, const Json& message) override { attestations.push_back(message); }
    bool hasDeviceInfo(const QString& id) const override { return deviceIds_.contains(id); }
    QString deviceDisplayName(const QString& id) const override { return QStringLiteral("Device ") + id; }
    QList<QObject*> deviceConnections(const QString& id) const override { return fanOut_.value(id); }
    // Includes connections that were added but never admitted.
    QList<QObject*> allConnections() const override
    {
        QList<QObject*> all;
        for (const auto& c : connections_)
            all.append(c.get());
        return all;
    }
    QStringList knownDeviceIds() const override { return deviceIds_; }

    QHash<QObject*, QStringList> sent;
    QHash<QObject*, int> heartbeats;
    std::vector<Json> published;
    std::vector<Json> attestations;

private:
    QString ownId_;
    std::vector<std::unique_ptr<QObject>> connections_;
    QHash<QObject*, QString> authorized_;
    QHash<QObject*, QString> bound_;
    QHash<QString, QList<QObject*>> fanOut_;
    QStringList deviceIds_;
    QSet<QObject*> failing_;
};

} // namespace tavlimo::test
