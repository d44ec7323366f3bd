#pragma once

#include "runtime/app_lifecycle_state.h"
#include "runtime/binary_messenger.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <optional>

namespace tavlimo::runtime {

// Derives the lifecycle state from Qt's application state, the main window's visibility and
// the coming quit, and sends each change to the library on the lifecycle channel.
class LifecycleTracker : public QObject {
    Q_OBJECT
public:
    LifecycleTracker(BinaryMessenger* hostMessenger, QWindow* window, QObject* parent = nullptr);

    std::optional<AppLifecycleState> current() const { return current_; }

    // The state for a given application state and window visibility (detached is only reached
    // through the quit).
    static AppLifecycleState derive(Qt::ApplicationState applicationState, bool windowVisible);

    // Re-reads the inputs and announces a change; the signals call it.
    void update();
    void markDetached();

signals:
    void stateChanged(tavlimo::runtime::AppLifecycleState state);

private:
    void announce(AppLifecycleState state);

    BinaryMessenger* messenger_;
    QPointer<QWindow> window_;
    std::optional<AppLifecycleState> current_;
};

} // namespace tavlimo::runtime
