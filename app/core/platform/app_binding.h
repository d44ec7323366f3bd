#pragma once

#include "runtime/app_lifecycle_state.h"
#include "runtime/binary_messenger.h"
#include "runtime/engine.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace tavlimo {

// Receives the application lifecycle changes that the binding reads off the lifecycle channel.
class LifecycleObserver {
public:
    virtual ~LifecycleObserver() = default;
    virtual void didChangeAppLifecycleState(runtime::AppLifecycleState state) = 0;
};

// The library's binding to the UI runtime: the library end of the channels, the lifecycle
// observers and the one window. Bound once, before any channel call.
class AppBinding : public QObject {
    Q_OBJECT
public:
    // Binds to `runtime` on the first call; later calls return the same binding.
    static AppBinding& ensureInitialized(runtime::Engine* runtime);
    // The bound instance, or nullptr before ensureInitialized (tests that run without a host).
    static AppBinding* instance();
    // For tests: binds to a messenger only, without a window.
    explicit AppBinding(runtime::BinaryMessenger* messenger, runtime::Engine* runtime = nullptr);
    ~AppBinding() override;

    runtime::BinaryMessenger* messenger() const { return messenger_; }
    runtime::Engine* uiRuntime() const { return runtime_; }

    void addObserver(LifecycleObserver* observer);
    void removeObserver(LifecycleObserver* observer);
    std::optional<runtime::AppLifecycleState> lifecycleState() const { return state_; }

private:
    void onLifecycleMessage(const QByteArray& message);

    runtime::BinaryMessenger* messenger_;
    runtime::Engine* runtime_;
    std::vector<LifecycleObserver*> observers_;
    std::optional<runtime::AppLifecycleState> state_;
};

// The library end of the channels when bound, else nullptr (channel calls then report that
// nobody answers).
runtime::BinaryMessenger* hostMessenger();

} // namespace tavlimo
