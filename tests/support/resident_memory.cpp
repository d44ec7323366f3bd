/*
 * Reads this process's memory figures from /proc/self and asks the kernel to start the peak anew.
 */
#include "tests/support/resident_memory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace tavlimo::test {

namespace {

qint64 statusField(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // In a line such as "VmRSS:   5120 kB" the name is cut off, the padding trimmed and the first
    // word parsed, giving 5120. A field that is not listed gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

qint64 ResidentMemory::currentKib() { return statusField("VmRSS:"); }

qint64 ResidentMemory::peakKib() { return statusField("VmHWM:"); }

bool ResidentMemory::resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace tavlimo::test
