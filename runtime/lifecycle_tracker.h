#pragma once

#include "runtime/app_lifecycle_state.h"
#include "runtime/binary_messenger.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <optional>

namespace tavlimo::runtime {

// Derives the lifecycle state from Qt's application state, whether the main window is on screen
// and the coming quit, and sends each change to the library on the lifecycle channel.
//
// On a desktop the application is paused while its window is out of sight (hidden to the tray or
// minimised), inactive while the window is on screen but another application has the input
// focus (every click elsewhere), and resumed while it is on screen with the focus. A change
// passes through every state between the two (resumed, inactive, hidden, paused), as the library
// expects of every platform: the way to paused and back shows inactive and hidden too.
class LifecycleTracker : public QObject {
    Q_OBJECT
public:
    LifecycleTracker(BinaryMessenger* hostMessenger, QWindow* window, QObject* parent = nullptr);

    std::optional<AppLifecycleState> current() const { return current_; }

    // The state for a given application state and whether the window is on screen (shown and
    // not minimised); detached is only reached through the quit.
    static AppLifecycleState derive(Qt::ApplicationState applicationState, bool windowOnScreen);

    // Re-reads the inputs and announces a change; the signals call it.
    void update();
    void markDetached();

signals:
    void stateChanged(tavlimo::runtime::AppLifecycleState state);

private:
    void moveTo(AppLifecycleState state);
    void announce(AppLifecycleState state);

    BinaryMessenger* messenger_;
    QPointer<QWindow> window_;
    std::optional<AppLifecycleState> current_;
};

} // namespace tavlimo::runtime
