#pragma once

#include <chrono>

namespace tavlimo {

// The tunables both directions of a transfer read. Only a change of background mode alters
// them: the send window shrinks and acknowledgements get longer to arrive.
struct FileTransferConfig {
    // Receives that may run at once, from one device and in all. Each holds its partial file
    // open, so the total is also what the LAN server keeps free of sockets for received files.
    // Our own devices and the browser client send one file after another, so no real use comes
    // near; an announcement beyond them is refused.
    static constexpr int kMaxRunningReceivesPerPeer = 16;
    static constexpr int kMaxRunningReceives = 64;

    std::chrono::milliseconds inactivityTimeout{30000};
    // In the background a receive may wait longer for a sender that is throttled too, but never
    // for ever: an idle receive holds a file open and counts against the bounds above.
    std::chrono::milliseconds backgroundInactivityTimeout{90000};
    int maxConcurrentChunks = 3;
    int maxRetries = 5;
    std::chrono::milliseconds chunkAckTimeout{15000};

    void applyBackgroundMode(bool background)
    {
        maxConcurrentChunks = background ? 2 : 3;
        chunkAckTimeout = std::chrono::milliseconds(background ? 30000 : 15000);
    }
};

} // namespace tavlimo
