/*
 * Puts the API prefix before each path and leaves the exchange to the transport; json alone
 * encodes the request and parses the reply, while raw and chunk hand bytes through.
 */
#include "app/core/services/clipboard/clipboard_relay_api.h"

#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_transport.h"

namespace tavlimo::clipboard {

QCoro::Task<Json> ClipboardRelayApi::json(QString method, QString path, Json body, bool candidate)
{
    // A null body, the default, is sent as no bytes at all, not as the text "null".
    QByteArray bytes = body.is_null() ? QByteArray() : protocol::jcsBytes(body);
    const QByteArray reply = co_await transport_.request(method, kPrefix + path, std::move(bytes), candidate);
    Json parsed = protocol::parseBytes(reply);
    protocol::object(parsed);
    co_return parsed;
}

QCoro::Task<QByteArray> ClipboardRelayApi::raw(QString method, QString path, QByteArray body)
{
    QByteArray reply = co_await transport_.request(method, kPrefix + path, std::move(body));
    co_return reply;
}

QCoro::Task<QByteArray> ClipboardRelayApi::chunk(QString path, qint64 maxBytes)
{
    QByteArray reply = co_await transport_.request(QStringLiteral("GET"), kPrefix + path, {}, false, maxBytes);
    co_return reply;
}

} // namespace tavlimo::clipboard
