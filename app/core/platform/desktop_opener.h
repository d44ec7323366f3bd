#pragma once

#include "app/core/platform/process_runner.h"
#include "app/core/utils/clock.h"

#include <QString>

#include <QCoroTask>

#include <chrono>

namespace tavlimo {

// Whether the desktop took a link or a file; when not, why, in words a dialog can show.
struct DesktopOpenResult {
    bool opened = false;
    QString reason;
};

// The freedesktop opener (xdg-open) and its handler table (xdg-mime). Qt's own opening reports
// success once it has started xdg-open, whatever xdg-open then finds; this waits for its answer.
// On GNOME or KDE xdg-open hands the target over and ends at once with its verdict; on a bare
// desktop it runs the handler in its own foreground, so an opener still running after a short
// grace has started a handler, and is left to run.
class DesktopOpener {
public:
    static constexpr std::chrono::milliseconds kGrace{3000};

    explicit DesktopOpener(Clock& clock = Clock::system(), ProcessRunner& processes = ProcessRunner::system(),
                           std::chrono::milliseconds grace = kGrace);

    // `target` is a link or a file's path, handed to xdg-open as one argument.
    QCoro::Task<DesktopOpenResult> open(QString target);
    // Whether the desktop names an application for links of `scheme` ("mailto"). xdg-open hands
    // a link it has no handler for to a web browser, which sends no mail.
    QCoro::Task<bool> hasSchemeHandler(QString scheme);

private:
    Clock& clock_;
    ProcessRunner& processes_;
    std::chrono::milliseconds grace_;
};

} // namespace tavlimo
