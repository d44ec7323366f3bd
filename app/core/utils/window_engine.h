#pragma once

class QQmlEngine;
class QQuickWindow;

namespace tavlimo {

// The engine that built the window's views: a window made by QML has one of its own, a
// QQuickView carries its engine, otherwise the engine of any QML item in the window serves.
// Dialogs that C++ opens over the root window are made by it.
QQmlEngine* engineOfWindow(QQuickWindow* window);

} // namespace tavlimo
