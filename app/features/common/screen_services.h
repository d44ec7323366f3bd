#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace tavlimo {

class Clock;
class CryptoService;
class DiscoveryService;
class LanServerStatus;
class MessageStoreService;
class TrustedDeviceService;
class UnreadMessageService;

// The services the screens reach: the process-wide ones in the program (start-up wires them),
// parts a test builds in a screen test. The root view hands it to the home shell, which hands
// it to every page it creates; each page's state takes what it needs.
class ScreenServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the root view")
public:
    struct Parts {
        Clock* clock = nullptr;
        DiscoveryService* registry = nullptr;
        MessageStoreService* messages = nullptr;
        UnreadMessageService* unread = nullptr;
        TrustedDeviceService* trustedDevices = nullptr;
        CryptoService* crypto = nullptr;
        LanServerStatus* server = nullptr;
        // The device's local IPv4 addresses, best first.
        std::function<QCoro::Task<QStringList>()> localAddresses;
        // Puts plain text on the system clipboard; raises when that fails.
        std::function<QCoro::Task<>(QString text)> copyText;
    };

    explicit ScreenServices(Parts parts, QObject* parent = nullptr) : QObject(parent), parts_(std::move(parts)) {}

    const Parts& parts() const { return parts_; }
    Clock& clock() const { return *parts_.clock; }

private:
    Parts parts_;
};

} // namespace tavlimo
