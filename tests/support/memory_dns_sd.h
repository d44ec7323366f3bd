#pragma once

#include "app/core/platform/dns_sd_client.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace tavlimo::test {

class MemoryDnsSdBrowser;
class MemoryDnsSdRegistration;

// One link-local network in memory: what any client registers, every client's browse finds.
// Replies arrive on a later turn of the event loop, as the daemon's do. Tests script failed
// resolutions per instance name and read what was asked.
class MemoryDnsSdNetwork : public QObject {
    Q_OBJECT
public:
    struct Instance {
        QString name;
        QString type;
        int port = 0;
        DnsSdTxt txt;
    };

    // The address every resolution answers with.
    QString host = QStringLiteral("127.0.0.1");
    // A system that cannot register (no daemon).
    bool refuseRegistrations = false;
    bool refuseBrowsing = false;

    // The next `times` resolutions of `name` fail.
    void failResolutions(const QString& name, int times) { failing_[name] = times; }
    // Every resolution request, in order, by instance name.
    const QStringList& resolveRequests() const { return resolveRequests_; }
    std::vector<Instance> instances(const QString& type) const;
    std::optional<Instance> instance(const QString& name) const;
    // A registration from outside any client (another device on the network).
    void publish(const Instance& instance);
    void withdraw(const QString& name);

private:
    friend class MemoryDnsSdBrowser;
    friend class MemoryDnsSdRegistration;

    QString claim(const QString& name);
    void announce(const Instance& instance);
    void resolve(MemoryDnsSdBrowser* browser, const DnsSdService& service);

    std::vector<Instance> instances_;
    std::vector<QPointer<MemoryDnsSdBrowser>> browsers_;
    std::map<QString, int> failing_;
    QStringList resolveRequests_;
};

class MemoryDnsSdClient final : public DnsSdClient {
public:
    explicit MemoryDnsSdClient(MemoryDnsSdNetwork& network) : network_(network) {}

    std::unique_ptr<DnsSdRegistration> createRegistration(const QString& name, const QString& type, int port,
                                                          const DnsSdTxt& txt) override;
    std::unique_ptr<DnsSdBrowser> createBrowser(const QString& type) override;

private:
    MemoryDnsSdNetwork& network_;
};

} // namespace tavlimo::test
