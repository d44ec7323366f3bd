/*
 * Declares the adapter that lets code written against TransferLink run over the web server, which
 * a forward declaration is enough for here.
 */
#pragma once

#include "app/core/services/file_service/transfer_link.h"

namespace tavlimo {

class WebServerService;

// The transfer engine's link over this device's LAN server.
class ServerTransferLink final : public TransferLink {
    Q_OBJECT
public:
    explicit ServerTransferLink(WebServerService& server, QObject* parent = nullptr);

    QString ownDeviceId() const override;
    bool sendToDevice(const QString& deviceId, const Json& message) override;
    QStringList presentedEncryptionKeysForDevice(const QString& deviceId) const override;
    bool sendRawStringToDevice(const QString& deviceId, const QString& presentedKey, const QByteArray& frame) override;

private:
    // Held by reference and not owned, so the server must outlive the calls made through this
    // link.
    WebServerService& server_;
};

} // namespace tavlimo
