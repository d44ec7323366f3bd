#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <optional>

namespace tavlimo {

// What the LAN server needs from the rest of the application: directories, settings, the port
// search, file kinds, path checks, connectivity and notifications. production() wires the real
// services; tests give their own (a loopback bind address, a private port range).
struct ServerEnvironment {
    QHostAddress bindAddress { QHostAddress::AnyIPv4 };
    QString assetRoot { QStringLiteral(":/assets/web") };

    std::function<QString()> temporaryDirectory;
    std::function<QCoro::Task<std::optional<QString>>()> findBestLocalIp;
    std::function<int()> initialPort;
    std::function<int()> maxPortAttempts;
    // The last bound port ("server_port"); a failed save is only logged.
    std::function<QCoro::Task<std::optional<qint64>>()> serverPort;
    std::function<QCoro::Task<>(qint64 port)> setServerPort;
    std::function<QCoro::Task<>(QString address, int port)> showServerStartedNotification;

    std::function<QString(const QString& transferId)> sendFileDir;
    std::function<bool(const QString& transferId)> isValidTransferId;
    std::function<bool(const QString& path, const QString& folder)> isWithin;
    std::function<QString(const QString& name)> contentType;
    std::function<bool(const QString& name)> isImage;
    std::function<bool(const QString& name)> isVideo;

    std::function<QCoro::Task<>()> requestNetworkPermission;
    std::function<QCoro::Task<>()> ensureTrustedDevicesLoaded;
    std::function<QCoro::Task<>()> initializeConnectivity;
    std::function<QCoro::Task<bool>()> isNetworkConnected;
    // Subscribes to significant network changes; returns the unsubscribe.
    std::function<std::function<void()>(std::function<void()> onChange)> subscribeNetworkChanges;

    static ServerEnvironment production();
};

} // namespace tavlimo
