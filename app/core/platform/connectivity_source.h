#pragma once

#include "app/core/platform/network_interface_source.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace tavlimo {

enum class ConnectivityKind { wifi, mobile, ethernet, vpn, bluetooth, other, none };

QString connectivityKindName(ConnectivityKind kind);
// "[wifi, vpn]"
QString describeConnectivityKinds(const QList<ConnectivityKind>& kinds);

// The platform's view of which kinds of network connection are active.
class ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The kinds active now; throws std::runtime_error when the platform cannot tell.
    virtual QCoro::Task<QList<ConnectivityKind>> checkConnectivity() = 0;
    // Starts delivering `changed`; a list equal to the one delivered before is not repeated.
    virtual void startWatching() = 0;

signals:
    void changed(const QList<ConnectivityKind>& kinds);
    void failed(const QString& error);
};

// Linux: the kinds follow from the interfaces that are up, running and addressed. Changes are
// noticed through QNetworkInformation (its default backend, else glib) and, because neither
// reports a VPN or a second interface appearing, through a poll on the clock as well.
class SystemConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
public:
    SystemConnectivitySource(const NetworkInterfaceSource& interfaces, Clock& clock,
                             std::chrono::milliseconds pollInterval = std::chrono::seconds(3),
                             QObject* parent = nullptr);
    ~SystemConnectivitySource() override;

    QCoro::Task<QList<ConnectivityKind>> checkConnectivity() override;
    void startWatching() override;

    // The QNetworkInformation backend in use, empty when none could be loaded.
    QString backendName() const;

    static QList<ConnectivityKind> kindsOf(const std::vector<NetworkInterfaceEntry>& interfaces);

private:
    void recheck();

    const NetworkInterfaceSource& interfaces_;
    Clock& clock_;
    std::chrono::milliseconds pollInterval_;
    std::unique_ptr<ClockTimer> poll_;
    std::optional<QList<ConnectivityKind>> lastDelivered_;
    bool watching_ = false;
    bool listingFailed_ = false;
    Logger logger_{QStringLiteral("SystemConnectivitySource")};
};

// For tests: the current kinds are set by hand; `failChecks` makes checkConnectivity throw;
// `deliver` and `fail` act as the platform's change stream.
class MemoryConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
public:
    using ConnectivitySource::ConnectivitySource;

    QCoro::Task<QList<ConnectivityKind>> checkConnectivity() override;
    void startWatching() override { watching = true; }

    void deliver(const QList<ConnectivityKind>& kinds) { emit changed(kinds); }
    void fail(const QString& error) { emit failed(error); }

    QList<ConnectivityKind> current{ConnectivityKind::none};
    bool failChecks = false;
    bool watching = false;
};

} // namespace tavlimo
