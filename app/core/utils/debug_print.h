#pragma once

#include <QString>

#include <functional>

namespace tavlimo {

// Writes one line to the debug output (stderr), outside the loggers: start-up and the host
// channel services print their fixed texts this way.
void debugPrint(const QString& line);

// Tests read the printed lines; an empty sink restores stderr. Returns the previous sink.
using DebugPrintSink = std::function<void(const QString&)>;
DebugPrintSink setDebugPrintSink(DebugPrintSink sink);

} // namespace tavlimo
