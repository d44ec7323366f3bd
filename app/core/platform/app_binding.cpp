/*
 * Registers one binding for the process and passes lifecycle changes from the UI runtime to
 * observers. The constructor installs the channel handler; each message then reaches
 * onLifecycleMessage, which decodes it, stores the state and notifies. ensureInitialized registers
 * the binding that instance and hostMessenger look up.
 */
#include "app/core/platform/app_binding.h"

#include "runtime/standard_message_codec.h"

#include <algorithm>
#include <memory>

namespace tavlimo {

namespace {

// Returns a reference so that callers can also set or clear the pointer.
AppBinding*& current()
{
    static AppBinding* binding = nullptr;
    return binding;
}

} // namespace

AppBinding& AppBinding::ensureInitialized(runtime::Engine* runtime)
{
    if (!current()) {
        // Lives until the process ends, as the runtime does.
        auto* binding = new AppBinding(runtime ? runtime->appMessenger() : nullptr, runtime);
        // Registered before bindLibrary, so instance() already answers while that call runs.
        current() = binding;
        if (runtime)
            runtime->bindLibrary();
    }
    return *current();
}

AppBinding* AppBinding::instance()
{
    return current();
}

AppBinding::AppBinding(runtime::BinaryMessenger* messenger, runtime::Engine* runtime)
    : messenger_(messenger), runtime_(runtime)
{
    if (messenger_)
        messenger_->setMessageHandler(QString::fromLatin1(runtime::lifecycleChannelName),
                                      [this](const QByteArray& message, runtime::BinaryMessenger::Reply reply) {
                                          // Replies before decoding, so an unreadable message is
                                          // answered too.
                                          reply(QByteArray());
                                          onLifecycleMessage(message);
                                      });
}

AppBinding::~AppBinding()
{
    // The handler captures this, so it must not outlive the object.
    if (messenger_)
        messenger_->setMessageHandler(QString::fromLatin1(runtime::lifecycleChannelName), {});
    // A binding constructed directly is not registered and must leave another's registration
    // alone.
    if (current() == this)
        current() = nullptr;
}

void AppBinding::addObserver(LifecycleObserver* observer)
{
    // Adding twice still gives one call per change. Observers are not owned and must be removed
    // before they are destroyed.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void AppBinding::removeObserver(LifecycleObserver* observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void AppBinding::onLifecycleMessage(const QByteArray& message)
{
    const auto text = runtime::StandardMessageCodec::decode(message);
    if (!text)
        return;
    const auto state = runtime::lifecycleStateFromText(text->toString());
    if (!state)
        return;
    // Stored first, so observers that call lifecycleState() see the new value.
    state_ = state;
    // Iterates over a copy, because an observer may add or remove observers during the call.
    const auto observers = observers_;
    for (LifecycleObserver* observer : observers)
        observer->didChangeAppLifecycleState(*state);
}

runtime::BinaryMessenger* hostMessenger()
{
    AppBinding* binding = AppBinding::instance();
    return binding ? binding->messenger() : nullptr;
}

} // namespace tavlimo
