#pragma once

#include "runtime/binary_messenger.h"

#include <QPointer>
#include <QWindow>

namespace tavlimo::runtime {

// Host side of the window-management channel: the library sizes, centres, shows and focuses
// the one window and fixes its size through it. A window asked to be taller than its screen's
// free area gets that area's height (less its frame), also when the size is fixed.
//   "ensureInitialized"                      -> true
//   "waitUntilReadyToShow" {width, height, center, minimumWidth, minimumHeight, maximumWidth,
//                           maximumHeight, titleBarStyle, skipTaskbar}  -> true once applied
//   "show", "hide", "focus"                  -> true
//   "setResizable" bool, "isResizable"       -> bool
//   "isVisible"                              -> bool
//   "getSize"                                -> {width, height}
class WindowChannel {
public:
    static constexpr char name[] = "tavlimo/window_manager";

    // Installs the handler on `hostMessenger`; the window may go away, calls then answer
    // "NO_WINDOW".
    static void install(BinaryMessenger* hostMessenger, QWindow* window);
};

} // namespace tavlimo::runtime
