/*
 * Presents a WebServerService to the screens through the LanServerStatus interface. Queries and
 * commands go straight to the service and nothing is cached, so an answer reflects the service at
 * the moment of the call. The service's state signal is re-emitted as this object's own, and the
 * service must outlive it.
 */
#include "app/features/common/lan_server_status.h"

#include "app/core/services/web_server_service.h"

namespace tavlimo {

WebServerStatus::WebServerStatus(WebServerService& server, QObject* parent)
    : LanServerStatus(parent), server_(server)
{
    connect(&server_, &WebServerService::serverState, this, &LanServerStatus::serverState);
}

bool WebServerStatus::isRunning() const { return server_.isRunning(); }

bool WebServerStatus::isWaitingForNetwork() const { return server_.isWaitingForNetwork(); }

std::optional<QString> WebServerStatus::serverIp() const { return server_.serverIp(); }

int WebServerStatus::port() const { return server_.port(); }

std::optional<QString> WebServerStatus::lastErrorMessage() const { return server_.lastErrorMessage(); }

QCoro::Task<> WebServerStatus::restart() { return server_.restart(); }

QString WebServerStatus::deviceId() const { return server_.getDeviceId(); }

bool WebServerStatus::sendToDevice(const QString& deviceId, const Json& message)
{
    return server_.sendToDevice(deviceId, message);
}

} // namespace tavlimo
