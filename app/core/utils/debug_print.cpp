/*
 * Sends each line to a process-wide replaceable sink, or to stderr while that sink is empty; both
 * functions reach it through one function-local static, built on first use.
 */
#include "app/core/utils/debug_print.h"

#include <cstdio>

namespace tavlimo {

namespace {

DebugPrintSink& sink()
{
    static DebugPrintSink current;
    return current;
}

} // namespace

void debugPrint(const QString& line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

DebugPrintSink setDebugPrintSink(DebugPrintSink next)
{
    DebugPrintSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

} // namespace tavlimo
