#pragma once

#include "app/core/startup/my_app_state.h"
#include "runtime/engine.h"

#include <QObject>
#include <QUrl>

namespace tavlimo {

// The root view: one MyAppState for the life of the process, shown in the runtime's window.
class MyApp : public QObject {
    Q_OBJECT
public:
    static QUrl rootComponent() { return QUrl(QStringLiteral("qrc:/qt/qml/Tavlimo/MyApp.qml")); }

    MyApp(runtime::Engine* runtime, RootViewServices services, Clock& clock,
          std::function<void(QQuickWindow*)> installRootWindow = {});
    ~MyApp() override;

    MyAppState* state() const { return state_; }
    // Loads the root component into the window and starts the state.
    bool start();

private:
    void publishLocale();

    runtime::Engine* runtime_;
    MyAppState* state_;
    std::function<void(QQuickWindow*)> installRootWindow_;
};

} // namespace tavlimo
