#pragma once

#include "app/core/services/web_server/websocket/websocket_frame_parser.h"
#include "app/core/services/web_server/websocket/websocket_role.h"

#include <QByteArray>
#include <QIODevice>

#include <array>

namespace tavlimo {

// Writes whole messages as single RFC 6455 frames to a device (the connection's socket). A
// server's payload goes to the socket as the caller's own bytes, shared, not copied; a client's
// is masked a word at a time into a buffer that is used again once the socket has sent it.
class WebSocketFrameWriter {
public:
    using Opcode = WebSocketFrameParser::Opcode;

    explicit WebSocketFrameWriter(WebSocketRole role) : role_(role) {}

    // Bytes handed to the device (header included), or -1 when it took them not.
    qint64 write(QIODevice& device, Opcode opcode, const QByteArray& payload);
    // A close frame; the reason is cut at a character boundary to fit the 125-byte limit.
    qint64 writeClose(QIODevice& device, quint16 code, const QString& reason);

    // The header of a frame of `length` bytes; `maskKey` only for a client.
    static QByteArray header(Opcode opcode, quint64 length, const std::uint32_t* maskKey);

private:
    QByteArray& reusableBuffer();

    WebSocketRole role_;
    // Masked frames on their way out: the socket holds each (shared) until it is sent.
    std::array<QByteArray, 4> buffers_;
    QByteArray spare_;
};

} // namespace tavlimo
