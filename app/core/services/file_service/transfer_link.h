#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/utils/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace tavlimo {

// What the transfer engine needs of the LAN server: this device's id, encrypted sending to a
// device, the keys its connections presented, raw sending of chunks already encrypted for one
// of those keys, and the stream of inbound application messages (where acknowledgements of
// "file_info" arrive). The engine never touches a socket itself.
class TransferLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString ownDeviceId() const = 0;
    // Sealed for every key the device's connections presented; false when no connection took it.
    virtual bool sendToDevice(const QString& deviceId, const Json& message) = 0;
    virtual QStringList presentedEncryptionKeysForDevice(const QString& deviceId) const = 0;
    // `frame` is the text in UTF-8.
    virtual bool sendRawStringToDevice(const QString& deviceId, const QString& presentedKey,
                                       const QByteArray& frame) = 0;

signals:
    // Every inbound application message, with "_authorizedSenderId" set.
    void inboundMessage(const tavlimo::InboundMessage& message);
};

} // namespace tavlimo
