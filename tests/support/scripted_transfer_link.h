#pragma once

#include "app/core/services/file_service/transfer_link.h"

#include <QHash>

#include <functional>
#include <vector>

namespace tavlimo::test {

// The transfer engine's link with the LAN server replaced by a record of what the engine sends,
// so that a test can play the other device: it reads what went out, answers through receive()
// and decides whether sends get through.
class ScriptedTransferLink final : public TransferLink {
public:
    struct RawFrame {
        QString deviceId;
        QString key;
        QByteArray frame;
    };

    QString ownDeviceId() const override { return deviceId; }
    bool sendToDevice(const QString& to, const Json& message) override
    {
        sent.emplace_back(to, message);
        if (onSend)
            onSend(to, message);
        return delivers;
    }
    QStringList presentedEncryptionKeysForDevice(const QString& device) const override
    {
        return presentedKeys.value(device);
    }
    bool sendRawStringToDevice(const QString& to, const QString& key, const QByteArray& frame) override
    {
        raw.push_back({to, key, frame});
        return rawDelivers && (!rawDeliversFor || rawDeliversFor(key));
    }

    // An inbound application message, as the server publishes it.
    void receive(const Json& message) { emit inboundMessage(InboundMessage(message)); }

    std::vector<Json> sentOfType(const QString& type) const
    {
        std::vector<Json> out;
        for (const auto& [to, message] : sent) {
            if (json::stringField(message, "type") == type)
                out.push_back(message);
        }
        return out;
    }
    // The raw chunk texts, parsed.
    std::vector<Json> rawChunks() const
    {
        std::vector<Json> out;
        for (const RawFrame& frame : raw)
            out.push_back(json::parse(frame.frame).value_or(Json()));
        return out;
    }

    QString deviceId = QStringLiteral("this_device");
    QHash<QString, QStringList> presentedKeys;
    bool delivers = true;
    bool rawDelivers = true;
    std::function<bool(const QString& key)> rawDeliversFor;
    std::function<void(const QString& to, const Json& message)> onSend;
    std::vector<std::pair<QString, Json>> sent;
    std::vector<RawFrame> raw;
};

} // namespace tavlimo::test
