#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace tavlimo {

// A TXT record's attributes, in the order they were written.
using DnsSdTxt = QList<QPair<QString, QString>>;

// One service instance as a browse reports it; a resolve fills in host, port and TXT. A lost
// instance carries the TXT of its last resolution (empty when it was never resolved).
struct DnsSdService {
    QString name;
    QString type;
    QString domain;
    // Where the browse saw it; 0 for any interface.
    quint32 interfaceIndex = 0;
    std::optional<QString> host;
    int port = 0;
    DnsSdTxt txt;
};

// One announced instance. Created unstarted, so that its owner can listen before it starts.
class DnsSdRegistration : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws std::runtime_error when the system refuses the registration.
    virtual void start() = 0;
    // Withdraws the instance; also done by destroying the object.
    virtual void stop() = 0;

signals:
    // The system took the instance under this name (another one than asked when it was taken).
    void registered(const QString& name);
    // The name was taken and the system gave no other; `newName` is empty then.
    void nameInUse(const QString& newName);
    void failed(const QString& error);
};

// A browse for one service type, which resolves what it found on request.
class DnsSdBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throw std::runtime_error when the system refuses.
    virtual void start() = 0;
    virtual void resolve(const DnsSdService& service) = 0;
    // Ends the browse and every resolution in flight; also done by destroying the object.
    virtual void stop() = 0;

signals:
    void found(const tavlimo::DnsSdService& service);
    void resolved(const tavlimo::DnsSdService& service);
    void resolveFailed(const tavlimo::DnsSdService& service);
    void lost(const tavlimo::DnsSdService& service);
    void failed(const QString& error);
    // The browse stopped delivering; nothing more will be found.
    void ended();
};

// The system's DNS-SD: register service instances with TXT attributes, browse, resolve.
class DnsSdClient {
public:
    virtual ~DnsSdClient() = default;

    virtual std::unique_ptr<DnsSdRegistration> createRegistration(const QString& name, const QString& type, int port,
                                                                  const DnsSdTxt& txt)
        = 0;
    virtual std::unique_ptr<DnsSdBrowser> createBrowser(const QString& type) = 0;

    // The system's daemon through the dns_sd.h API (Avahi's compatibility library on Linux).
    static DnsSdClient& system();
};

} // namespace tavlimo
