/*
 * Announces, finds and resolves network services through the dns_sd C library on the Qt event
 * loop. Each operation yields a DNSServiceRef whose socket is watched; when it becomes readable,
 * DNSServiceProcessResult() runs a static callback, which reaches its object through the context
 * pointer and emits signals. A browser reports services as they appear and vanish, and resolve()
 * takes one through two lookups, each with its own deadline. Running refs go to retire() instead
 * of being freed directly, because a handler may stop or restart an operation from inside a
 * callback. There are no locks, so the objects belong on the application's thread.
 */
#include "app/core/platform/system_dns_sd_client.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>

#include <dns_sd.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace tavlimo {

namespace {

// One DNSServiceRef with its socket watched on the event loop. The callbacks of a ref run
// inside DNSServiceProcessResult, so a ref is never freed from there: its owner hands it to
// retire(), which stops the watch at once and frees the ref on a later turn of the loop.
class WatchedRef {
public:
    WatchedRef() = default;
    // The notifier goes first, because freeing the ref closes the socket it watches.
    ~WatchedRef()
    {
        notifier_.reset();
        if (ref_)
            DNSServiceRefDeallocate(ref_);
    }
    WatchedRef(const WatchedRef&) = delete;
    WatchedRef& operator=(const WatchedRef&) = delete;

    DNSServiceRef* slot() { return &ref_; }
    DNSServiceRef ref() const { return ref_; }

    // After a successful DNSService call: its replies reach the callback; a broken connection
    // to the daemon reaches `onError`.
    void watch(std::function<void(DNSServiceErrorType)> onError)
    {
        // The socket exists only once a DNSService call has filled ref_, so watch() must not come
        // before it.
        notifier_ = std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(ref_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this, onError = std::move(onError)] {
                             // Runs the ref's callbacks before it returns. They may retire this
                             // object, and the deferred delete keeps it alive for the error check
                             // that follows.
                             const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
                             if (error != kDNSServiceErr_NoError && onError)
                                 onError(error);
                         });
    }

    void silence()
    {
        if (notifier_)
            notifier_->setEnabled(false);
    }

private:
    DNSServiceRef ref_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Takes null as well, so stopping something that was not started does nothing. The queued delete
// needs a QCoreApplication and runs in its thread.
void retire(std::unique_ptr<WatchedRef> ref)
{
    if (!ref)
        return;
    ref->silence();
    WatchedRef* raw = ref.release();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [raw] { delete raw; }, Qt::QueuedConnection);
}

QString errorText(DNSServiceErrorType error)
{
    return QStringLiteral("DNS-SD error %1").arg(error);
}

DnsSdTxt parseTxt(uint16_t length, const unsigned char* record)
{
    DnsSdTxt out;
    const uint16_t count = TXTRecordGetCount(length, record);
    for (uint16_t i = 0; i < count; ++i) {
        // A TXT string has at most 255 bytes, so a key and its closing zero fit.
        char key[256];
        uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, record, i, sizeof key, key, &valueLength, &value)
            != kDNSServiceErr_NoError)
            continue;
        // The value has no closing zero, so its length is passed along. A key without a value and
        // a key with an empty one both give an empty string.
        out.append({QString::fromUtf8(key),
                    value ? QString::fromUtf8(static_cast<const char*>(value), valueLength) : QString()});
    }
    return out;
}

// One announced service. start() builds the TXT record anew from txt_ each time, so it can follow
// stop() or replace a running registration. A failed start() throws and leaves no ref behind;
// later trouble arrives through signals.
class SystemRegistration final : public DnsSdRegistration {
public:
    SystemRegistration(QString name, QString type, int port, DnsSdTxt txt)
        : name_(std::move(name)), type_(std::move(type)), port_(port), txt_(std::move(txt))
    {
    }
    ~SystemRegistration() override { stop(); }

    void start() override
    {
        stop();
        TXTRecordRef record;
        // With no buffer given, the library allocates one as the record grows, so each way out
        // must call TXTRecordDeallocate().
        TXTRecordCreate(&record, 0, nullptr);
        for (const auto& [key, value] : txt_) {
            const QByteArray k = key.toUtf8();
            const QByteArray v = value.toUtf8();
            // The size is counted in UTF-8 bytes and passed as a uint8_t, so it is checked before
            // the cast: 300 would become 44.
            if (v.size() > 255
                || TXTRecordSetValue(&record, k.constData(), uint8_t(v.size()), v.constData())
                       != kDNSServiceErr_NoError) {
                TXTRecordDeallocate(&record);
                throw std::runtime_error("TXT attribute does not fit: " + k.toStdString());
            }
        }
        ref_ = std::make_unique<WatchedRef>();
        const DNSServiceErrorType error = DNSServiceRegister(
            ref_->slot(), 0, kDNSServiceInterfaceIndexAny, name_.toUtf8().constData(), type_.toUtf8().constData(),
            nullptr, nullptr, htons(quint16(port_)), TXTRecordGetLength(&record), TXTRecordGetBytesPtr(&record),
            &SystemRegistration::onReply, this);
        TXTRecordDeallocate(&record);
        if (error != kDNSServiceErr_NoError) {
            ref_.reset();
            throw std::runtime_error(errorText(error).toStdString());
        }
        ref_->watch([this](DNSServiceErrorType e) { emit failed(errorText(e)); });
    }

    void stop() override { retire(std::move(ref_)); }

private:
    // The name given here is the one the service was registered under, which can differ from
    // name_, so registered() passes it on.
    static void DNSSD_API onReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                                  const char*, const char*, void* context)
    {
        auto* self = static_cast<SystemRegistration*>(context);
        if (error == kDNSServiceErr_NameConflict)
            emit self->nameInUse(QString());
        else if (error != kDNSServiceErr_NoError)
            emit self->failed(errorText(error));
        else
            emit self->registered(QString::fromUtf8(name));
    }

    QString name_;
    QString type_;
    int port_;
    DnsSdTxt txt_;
    std::unique_ptr<WatchedRef> ref_;
};

// Browses one service type and resolves services on request. A resolution is keyed by service name
// and ends in resolved() or resolveFailed(), unless stop() or a newer resolve() for the same name
// drops it without a signal.
class SystemBrowser final : public DnsSdBrowser {
public:
    SystemBrowser(QString type, Clock& clock) : type_(std::move(type)), clock_(clock) {}
    ~SystemBrowser() override { stop(); }

    void start() override
    {
        stop();
        ref_ = std::make_unique<WatchedRef>();
        const DNSServiceErrorType error = DNSServiceBrowse(ref_->slot(), 0, kDNSServiceInterfaceIndexAny,
                                                           type_.toUtf8().constData(), nullptr,
                                                           &SystemBrowser::onBrowse, this);
        if (error != kDNSServiceErr_NoError) {
            ref_.reset();
            throw std::runtime_error(errorText(error).toStdString());
        }
        ref_->watch([this](DNSServiceErrorType e) {
            emit failed(errorText(e));
            // Retired before ended() is emitted, so a handler that calls start() there keeps its
            // new ref. Running resolutions have refs of their own and go on.
            retire(std::move(ref_));
            emit ended();
        });
    }

    void resolve(const DnsSdService& service) override
    {
        if (!ref_)
            throw std::runtime_error("browse is not running");
        auto op = std::make_unique<Resolution>();
        op->service = service;
        // An empty host means that no answer has come yet; onResolve() ignores answers once it is
        // set, so a host left from an earlier resolution must go.
        op->service.host.reset();
        const DNSServiceErrorType error = DNSServiceResolve(
            op->resolve->slot(), 0, kDNSServiceInterfaceIndexAny, service.name.toUtf8().constData(),
            service.type.toUtf8().constData(), service.domain.toUtf8().constData(), &SystemBrowser::onResolve, this);
        if (error != kDNSServiceErr_NoError)
            throw std::runtime_error(errorText(error).toStdString());
        const QString name = service.name;
        op->resolve->watch([this, name](DNSServiceErrorType) { fail(name); });
        op->deadline = clock_.schedule(SystemDnsSdClient::kResolveLimit, [this, name] { fail(name); });
        // Drops an earlier resolution of this name only after the new call has succeeded; when the
        // call fails, the earlier one goes on.
        finish(name);
        resolutions_[name] = std::move(op);
    }

    void stop() override
    {
        resolutions_.clear();
        interfaces_.clear();
        resolvedTxt_.clear();
        retire(std::move(ref_));
    }

private:
    // A resolution in two steps: the service's host, port and TXT, then the host's address.
    struct Resolution {
        DnsSdService service;
        // Both are made up front so that lookups can compare refs; address holds a null ref until
        // its query starts.
        std::unique_ptr<WatchedRef> resolve = std::make_unique<WatchedRef>();
        std::unique_ptr<WatchedRef> address = std::make_unique<WatchedRef>();
        // Limits the service lookup first, then is replaced by the limit for the address lookup.
        std::unique_ptr<ClockTimer> deadline;

        ~Resolution()
        {
            retire(std::move(resolve));
            retire(std::move(address));
        }
    };

    // Ends the resolution of `name`, if one runs; its refs are retired, so this is safe from
    // inside their own callbacks.
    void finish(const QString& name) { resolutions_.erase(name); }

    void fail(const QString name)
    {
        const auto it = resolutions_.find(name);
        if (it == resolutions_.end())
            return;
        // Copied because finish() destroys the entry. The signal comes last, so a handler may call
        // resolve() for the same name at once.
        const DnsSdService service = it->second->service;
        finish(name);
        emit resolveFailed(service);
    }

    // By value: callers pass the key of the entry that finish() erases.
    void succeed(const QString name, const std::optional<QString>& address)
    {
        const auto it = resolutions_.find(name);
        if (it == resolutions_.end())
            return;
        DnsSdService service = it->second->service;
        // Without an address, host keeps the host name that onResolve() put there.
        if (address)
            service.host = address;
        finish(name);
        resolvedTxt_[name] = service.txt;
        emit resolved(service);
    }

    static void DNSSD_API onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                   void* context)
    {
        auto* self = static_cast<SystemBrowser*>(context);
        if (error != kDNSServiceErr_NoError) {
            emit self->failed(errorText(error));
            return;
        }
        DnsSdService service{QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain),
                             interfaceIndex, std::nullopt, 0, {}};
        // Reports come per interface, but a service counts once: seen on 2 and then 3 it gives one
        // found(), and lost() comes only after both are removed.
        auto& seenOn = self->interfaces_[service.name];
        if (flags & kDNSServiceFlagsAdd) {
            const bool first = seenOn.empty();
            seenOn.insert(interfaceIndex);
            if (first)
                emit self->found(service);
            return;
        }
        seenOn.erase(interfaceIndex);
        if (!seenOn.empty())
            return;
        self->interfaces_.erase(service.name);
        service.interfaceIndex = 0;
        // A removal carries no TXT data, so the attributes from the last resolution are added if
        // there was one.
        const auto txt = self->resolvedTxt_.find(service.name);
        if (txt != self->resolvedTxt_.end()) {
            service.txt = txt->second;
            self->resolvedTxt_.erase(txt);
        }
        emit self->lost(service);
    }

    static void DNSSD_API onResolve(DNSServiceRef ref, DNSServiceFlags, uint32_t,
                                    DNSServiceErrorType error, const char*, const char* hostTarget, uint16_t port,
                                    uint16_t txtLength, const unsigned char* txtRecord, void* context)
    {
        auto* self = static_cast<SystemBrowser*>(context);
        // The context is the browser, so the ref tells which resolution is answered. None matches
        // once it has ended.
        Resolution* op = self->resolutionOf(ref);
        if (!op)
            return;
        const QString name = op->service.name;
        if (error != kDNSServiceErr_NoError) {
            self->fail(name);
            return;
        }
        if (op->service.host)
            return; // a second answer while the address is looked up
        op->service.host = QString::fromUtf8(hostTarget);
        op->service.port = ntohs(port);
        op->service.txt = parseTxt(txtLength, txtRecord);
        // Asks for IPv4 addresses only. From here on the host name is known, so a failed query, a
        // broken connection or a timeout still ends in resolved(), with the name as host.
        const DNSServiceErrorType queried = DNSServiceQueryRecord(
            op->address->slot(), 0, kDNSServiceInterfaceIndexAny, hostTarget, kDNSServiceType_A, kDNSServiceClass_IN,
            &SystemBrowser::onAddress, self);
        if (queried != kDNSServiceErr_NoError) {
            self->succeed(name, std::nullopt);
            return;
        }
        op->address->watch([self, name](DNSServiceErrorType) { self->succeed(name, std::nullopt); });
        op->deadline = self->clock_.schedule(SystemDnsSdClient::kAddressLimit,
                                             [self, name] { self->succeed(name, std::nullopt); });
    }

    static void DNSSD_API onAddress(DNSServiceRef ref, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                    const char*, uint16_t type, uint16_t, uint16_t length, const void* data, uint32_t,
                                    void* context)
    {
        auto* self = static_cast<SystemBrowser*>(context);
        // succeed() erases the entry this loop stands on, so each branch returns right after it.
        for (auto& [name, op] : self->resolutions_) {
            if (op->address->ref() != ref)
                continue;
            if (error != kDNSServiceErr_NoError || type != kDNSServiceType_A || length != 4) {
                self->succeed(name, std::nullopt);
                return;
            }
            quint32 address = 0;
            // The four bytes come in network order and QHostAddress takes host order, hence
            // ntohl(): 10, 0, 0, 1 becomes 0x0A000001. Copying avoids relying on the alignment of
            // data.
            std::memcpy(&address, data, 4);
            self->succeed(name, QHostAddress(ntohl(address)).toString());
            return;
        }
    }

    Resolution* resolutionOf(DNSServiceRef ref)
    {
        for (auto& [name, op] : resolutions_)
            if (op->resolve->ref() == ref)
                return op.get();
        return nullptr;
    }

    QString type_;
    Clock& clock_;
    std::unique_ptr<WatchedRef> ref_;
    // For each service name, the interfaces it is currently seen on; an entry is erased when its
    // set becomes empty.
    std::map<QString, std::set<quint32>> interfaces_;
    std::map<QString, DnsSdTxt> resolvedTxt_;
    std::map<QString, std::unique_ptr<Resolution>> resolutions_;
};

} // namespace

// The clock is kept by reference, also by the browsers made here, so it must outlive them.
SystemDnsSdClient::SystemDnsSdClient(Clock& clock) : clock_(clock) {}

std::unique_ptr<DnsSdRegistration> SystemDnsSdClient::createRegistration(const QString& name, const QString& type,
                                                                         int port, const DnsSdTxt& txt)
{
    return std::make_unique<SystemRegistration>(name, type, port, txt);
}

std::unique_ptr<DnsSdBrowser> SystemDnsSdClient::createBrowser(const QString& type)
{
    return std::make_unique<SystemBrowser>(type, clock_);
}

DnsSdClient& DnsSdClient::system()
{
    static SystemDnsSdClient client(Clock::system());
    return client;
}

} // namespace tavlimo
