/*
 * Simulates DNS-SD registration, browsing and resolving inside the process. A registration's
 * start() publishes an instance in the network, which tells its browsers; a browser's resolve()
 * goes to the network, which answers through that browser. Signals are queued with later(), so
 * callers see them after the starting call has returned. Registrations and browsers hold a
 * reference to the network, so it has to outlive them.
 */
#include "tests/support/memory_dns_sd.h"

#include <stdexcept>

namespace tavlimo::test {

namespace {

// Delivery is queued even on the same thread, and Qt drops the call if context is destroyed first,
// so the lambdas may capture this.
template <typename Fn> void later(QObject* context, Fn fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// A found service has no host, port or TXT data yet; resolving supplies them.
DnsSdService serviceOf(const MemoryDnsSdNetwork::Instance& instance)
{
    return DnsSdService{instance.name, instance.type, QStringLiteral("local."), 1, std::nullopt, 0, {}};
}

} // namespace

class MemoryDnsSdRegistration final : public DnsSdRegistration {
public:
    MemoryDnsSdRegistration(MemoryDnsSdNetwork& network, MemoryDnsSdNetwork::Instance instance)
        : network_(network), instance_(std::move(instance))
    {
    }
    ~MemoryDnsSdRegistration() override { stop(); }

    void start() override
    {
        if (network_.refuseRegistrations)
            throw std::runtime_error("DNS-SD error -65537");
        // The claimed name replaces the requested one, because stop() must withdraw the name that
        // was really published.
        instance_.name = network_.claim(instance_.name);
        network_.publish(instance_);
        published_ = true;
        later(this, [this, name = instance_.name] { emit registered(name); });
    }
    void stop() override
    {
        // Makes a repeated stop() do nothing: otherwise the destructor could withdraw an instance
        // that has since taken the same name.
        if (!published_)
            return;
        published_ = false;
        network_.withdraw(instance_.name);
    }

private:
    MemoryDnsSdNetwork& network_;
    MemoryDnsSdNetwork::Instance instance_;
    bool published_ = false;
};

// Reports instances of one type. announce() and withdraw() test running_ when the event is raised,
// and the queued lambda tests it again, so a signal still waiting at stop() is not emitted while
// the browser stays stopped.
class MemoryDnsSdBrowser final : public DnsSdBrowser {
public:
    MemoryDnsSdBrowser(MemoryDnsSdNetwork& network, QString type) : network_(network), type_(std::move(type)) {}
    ~MemoryDnsSdBrowser() override { stop(); }

    void start() override
    {
        if (network_.refuseBrowsing)
            throw std::runtime_error("DNS-SD error -65537");
        running_ = true;
        // Instances already present are replayed as found; later ones come through announce().
        network_.browsers_.push_back(this);
        for (const auto& instance : network_.instances(type_))
            later(this, [this, service = serviceOf(instance)] {
                if (running_)
                    emit found(service);
            });
    }
    void resolve(const DnsSdService& service) override
    {
        if (!running_)
            throw std::runtime_error("browse is not running");
        network_.resolve(this, service);
    }
    void stop() override { running_ = false; }

    void announce(const MemoryDnsSdNetwork::Instance& instance)
    {
        if (!running_ || instance.type != type_)
            return;
        later(this, [this, service = serviceOf(instance)] {
            if (running_)
                emit found(service);
        });
    }
    void withdraw(const MemoryDnsSdNetwork::Instance& instance)
    {
        if (!running_ || instance.type != type_)
            return;
        DnsSdService service = serviceOf(instance);
        service.txt = instance.txt;
        later(this, [this, service] {
            if (running_)
                emit lost(service);
        });
    }
    void answer(const DnsSdService& service, bool ok)
    {
        later(this, [this, service, ok] {
            if (!running_)
                return;
            if (ok)
                emit resolved(service);
            else
                emit resolveFailed(service);
        });
    }

private:
    MemoryDnsSdNetwork& network_;
    QString type_;
    bool running_ = false;
};

std::vector<MemoryDnsSdNetwork::Instance> MemoryDnsSdNetwork::instances(const QString& type) const
{
    std::vector<Instance> out;
    for (const auto& instance : instances_)
        if (instance.type == type)
            out.push_back(instance);
    return out;
}

std::optional<MemoryDnsSdNetwork::Instance> MemoryDnsSdNetwork::instance(const QString& name) const
{
    for (const auto& instance : instances_)
        if (instance.name == name)
            return instance;
    return std::nullopt;
}

QString MemoryDnsSdNetwork::claim(const QString& name)
{
    // With "Desk" and "Desk (2)" taken, "Desk" becomes "Desk (3)". The type is not compared, so a
    // name held under another type counts as taken.
    QString candidate = name;
    for (int n = 2; instance(candidate); ++n)
        candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
    return candidate;
}

void MemoryDnsSdNetwork::publish(const Instance& instance)
{
    instances_.push_back(instance);
    // Destroyed browsers leave null QPointers in the list, and stopped ones ignore the call
    // themselves.
    for (const auto& browser : browsers_)
        if (browser)
            browser->announce(instance);
}

void MemoryDnsSdNetwork::withdraw(const QString& name)
{
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (it->name != name)
            continue;
        // Copied because erase() destroys the element that the browsers still have to be told
        // about.
        const Instance gone = *it;
        instances_.erase(it);
        for (const auto& browser : browsers_)
            if (browser)
                browser->withdraw(gone);
        return;
    }
}

void MemoryDnsSdNetwork::resolve(MemoryDnsSdBrowser* browser, const DnsSdService& service)
{
    resolveRequests_.append(service.name);
    auto failing = failing_.find(service.name);
    const auto found = instance(service.name);
    // An unknown instance fails without using up a scripted failure. After failResolutions(name,
    // 2) the counter reads 2, then 1, then 0: two requests fail and the third succeeds.
    if (!found || (failing != failing_.end() && failing->second-- > 0)) {
        browser->answer(service, false);
        return;
    }
    DnsSdService answered = service;
    answered.host = host;
    answered.port = found->port;
    answered.txt = found->txt;
    browser->answer(answered, true);
}

std::unique_ptr<DnsSdRegistration> MemoryDnsSdClient::createRegistration(const QString& name, const QString& type,
                                                                         int port, const DnsSdTxt& txt)
{
    // Nothing appears on the network until start() is called.
    return std::make_unique<MemoryDnsSdRegistration>(network_, MemoryDnsSdNetwork::Instance{name, type, port, txt});
}

std::unique_ptr<DnsSdBrowser> MemoryDnsSdClient::createBrowser(const QString& type)
{
    return std::make_unique<MemoryDnsSdBrowser>(network_, type);
}

} // namespace tavlimo::test
