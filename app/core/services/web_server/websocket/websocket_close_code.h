#pragma once

#include <QtGlobal>

namespace tavlimo {

// Status codes of a WebSocket close frame (RFC 6455, section 7.4) that this server sends or
// reads. NoStatus and Abnormal never go on the wire: they report a close frame without a code,
// and a connection that ended without any close frame.
enum class WebSocketCloseCode : quint16 {
    Normal = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    UnsupportedData = 1003,
    NoStatus = 1005,
    Abnormal = 1006,
    InvalidPayload = 1007,
    PolicyViolated = 1008,
    TooBig = 1009,
    InternalError = 1011,
    TryAgainLater = 1013,
};

} // namespace tavlimo
