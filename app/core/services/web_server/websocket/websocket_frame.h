#pragma once

#include <QByteArray>

namespace tavlimo {

// One inbound WebSocket message, as the server's pipeline and the outbound peer link take it.
// `data` shares the connection's own read buffer (implicit sharing: no bytes are copied), so
// a handler reads it in place for as long as it runs; one that keeps the frame, or a copy of
// `data`, keeps the bytes, and the connection then reads its next message into a new buffer.
// Nothing may keep a raw pointer into `data` past the handler's return.
struct WebSocketFrame {
    bool binary = false;
    QByteArray data; // UTF-8 text for text frames
};

} // namespace tavlimo
