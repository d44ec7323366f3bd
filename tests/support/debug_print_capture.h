#pragma once

#include "app/core/utils/debug_print.h"

#include <QStringList>

namespace tavlimo::test {

// Records every line printed to the debug output while it lives (the screens' notes, start-up's
// fixed texts), instead of stderr.
class DebugPrintCapture {
public:
    DebugPrintCapture() : previous_(setDebugPrintSink([this](const QString& line) { lines_ << line; })) {}
    ~DebugPrintCapture() { setDebugPrintSink(previous_); }
    DebugPrintCapture(const DebugPrintCapture&) = delete;
    DebugPrintCapture& operator=(const DebugPrintCapture&) = delete;

    const QStringList& lines() const { return lines_; }
    bool contains(const QString& line) const { return lines_.contains(line); }

private:
    QStringList lines_;
    DebugPrintSink previous_;
};

} // namespace tavlimo::test
