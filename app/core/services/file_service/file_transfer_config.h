#pragma once

#include <chrono>

namespace tavlimo {

// The tunables both directions of a transfer read. Only a change of background mode alters
// them: the send window shrinks and acknowledgements get longer to arrive.
struct FileTransferConfig {
    std::chrono::milliseconds inactivityTimeout{30000};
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
