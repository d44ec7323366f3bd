#pragma once

#include <QtGlobal>

namespace tavlimo::test {

// This process's resident memory as /proc/self/status reports it, in KiB (0 where unreadable).
class ResidentMemory {
public:
    static qint64 currentKib(); // VmRSS
    static qint64 peakKib();    // VmHWM
    // Starts the peak again from the current size, so that peakKib() covers only what follows;
    // false where the kernel refuses it.
    static bool resetPeak();
};

} // namespace tavlimo::test
