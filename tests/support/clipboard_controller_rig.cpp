#include "tests/support/clipboard_controller_rig.h"

namespace tavlimo::test {

ClipboardControllerRig::ClipboardControllerRig(VirtualClock& clock, QString dataFolder,
                                               clipboard::ClipboardController::Environment base)
    : clock(clock)
    , dataFolder(std::move(dataFolder))
    , base_(std::move(base))
{
    build();
}

ClipboardControllerRig::~ClipboardControllerRig()
{
    controller_.reset();
    host_.reset();
}

void ClipboardControllerRig::build()
{
    messengers_ = runtime::BinaryMessenger::createPair();
    host::ClipboardAdapter::Options options;
    options.applicationActive = [] { return true; };
    options.nowMs = [this] { return clock.nowMs(); };
    options.sessionEvents = &session;
    host_ = std::make_unique<host::ClipboardAdapter>(messengers_.first.get(), pasteboard, options);
    clipboard::ClipboardController::Environment environment = base_;
    environment.messenger = messengers_.second.get();
    environment.keychain = &keychain;
    environment.preferences = &preferences;
    environment.clock = &clock;
    const QString folder = dataFolder;
    environment.supportDirectory = [folder] { return folder; };
    controller_ = std::make_unique<clipboard::ClipboardController>(std::move(environment));
}

void ClipboardControllerRig::restart()
{
    controller_.reset();
    host_.reset();
    build();
}

QString ClipboardControllerRig::clipboardText() const
{
    return pasteboard.string(host::ClipboardPasteboard::kTextType).value_or(QString());
}

QCoro::Task<bool> ClipboardControllerRig::completed(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace tavlimo::test
