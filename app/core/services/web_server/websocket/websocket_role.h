#pragma once

namespace tavlimo {

// Which end of a WebSocket this side is: a client masks what it sends and refuses masked
// frames, a server the other way round.
enum class WebSocketRole { Server, Client };

} // namespace tavlimo
