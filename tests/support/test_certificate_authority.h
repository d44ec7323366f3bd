#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace tavlimo::test {

// A certificate authority made fresh for one test run, and a server certificate it signed for
// 127.0.0.1 and localhost. Clients trust it by adding caCertificate() to what they check
// against; verification itself stays on. Nothing is written to disk.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();

    const QSslCertificate& caCertificate() const { return caCertificate_; }
    const QSslCertificate& serverCertificate() const { return serverCertificate_; }
    const QSslKey& serverKey() const { return serverKey_; }

    // The system's defaults with this authority trusted as well.
    QSslConfiguration clientConfiguration() const;
    QSslConfiguration serverConfiguration() const;

private:
    QSslCertificate caCertificate_;
    QSslCertificate serverCertificate_;
    QSslKey serverKey_;
};

} // namespace tavlimo::test
