#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/lifecycle_tracker.h"

#include <QObject>
#include <QQuickView>

#include <functional>
#include <memory>

namespace tavlimo::runtime {

// The UI runtime that the host starts: the two ends of the channel pipe, the one window the
// library draws its root view in, the lifecycle announcements and the window channel.
// The host keeps the host end; the library gets the runtime through its entry point and only
// ever touches the library end, the window's QML engine and the root item it loads.
class Engine : public QObject {
    Q_OBJECT
public:
    Engine();
    ~Engine() override;

    BinaryMessenger* hostMessenger() const { return hostMessenger_.get(); }
    BinaryMessenger* appMessenger() const { return appMessenger_.get(); }
    QQuickView* view() const { return view_.get(); }
    LifecycleTracker* lifecycle() const { return lifecycle_; }

    // Shows the library's root component (a QML Item) in the window; errors go to the log.
    bool setRootView(const QUrl& source, const QVariantMap& initialProperties);

    // Called once per process by the library when it binds itself; later calls are ignored.
    void bindLibrary();
    bool libraryBound() const { return libraryBound_; }

private:
    std::unique_ptr<BinaryMessenger> hostMessenger_;
    std::unique_ptr<BinaryMessenger> appMessenger_;
    std::unique_ptr<QQuickView> view_;
    LifecycleTracker* lifecycle_ = nullptr;
    bool libraryBound_ = false;
};

// The library's entry point, as the host calls it once the runtime stands.
using LibraryEntryPoint = void (*)(Engine* runtime);

} // namespace tavlimo::runtime
