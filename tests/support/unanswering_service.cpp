/*
 * Accepts TCP connections on a free loopback port and keeps the sockets without ever writing to
 * them. As origin() is an https address, a client gets connected but its TLS handshake then waits
 * without a reply.
 */
#include "tests/support/unanswering_service.h"

#include "app/core/platform/preference_store.h"
#include "app/telemetry/vobrin_status_config.h"
#include "tests/support/local_telemetry_service.h"

#include <QHostAddress>

namespace tavlimo::test {

UnansweringService::UnansweringService()
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Entries are never removed, so connections() also counts those the client has closed.
            sockets_.push_back(socket);
            // What the client sends is read and dropped, so that its writes never block.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

void UnansweringService::configure(const QString& home) const
{
    SettingsPreferenceStore preferences(home + QStringLiteral("/config/Tavlimo/Tavlimo.ini"));
    preferences.setString(QString::fromLatin1(telemetry::VobrinStatusConfig::baseUrlKey), origin());
    preferences.setString(QString::fromLatin1(telemetry::VobrinStatusConfig::appKeyKey), LocalTelemetryService::appKey());
}

} // namespace tavlimo::test
