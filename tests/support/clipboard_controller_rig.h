#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/clipboard/clipboard_controller.h"
#include "host/app_delegate.h"
#include "host/clipboard_adapter.h"
#include "host/platform/memory_clipboard_pasteboard.h"
#include "host/platform/memory_status_bar.h"
#include "host/platform/updater_controller.h"
#include "host/platform/session_events.h"
#include "tests/support/fake_account_service.h"
#include "runtime/binary_messenger.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QString>

#include <functional>
#include <memory>

namespace tavlimo::test {

// One device running clipboard sync as the program runs it: the account session on the local
// account service, the controller following it over its own keychain, preferences and data
// folder, and the host's clipboard adapter on an in-memory clipboard at the other end of the
// clipboard channels, polling as the host does. The clipboard keys are bound to the web origin
// given, where the relay lives.
class ClipboardControllerRig {
public:
    ClipboardControllerRig(VirtualClock& clock, FakeAccountService& accounts, QString webOrigin, QString dataFolder,
                           clipboard::ClipboardController::Environment base = {});
    ~ClipboardControllerRig();

    // The program started again over the same keychains, preferences, folder and clipboard.
    void restart();
    // The start-up steps: a saved sign-in restored, then the controller initialized.
    bool start();
    // Registers the account at the service, or signs in to it when it exists.
    bool signIn(const QString& email, const QString& password);

    OrvantaAccountSession& account() { return *session_; }
    clipboard::ClipboardController& controller() { return *controller_; }
    host::ClipboardAdapter& host() { return *host_; }
    // Runs a task of the controller to its end (the relay answers in real time).
    template <typename T> std::optional<T> run(QCoro::Task<T> task)
    {
        TaskProbe<T> probe(std::move(task));
        if (!waitUntil([&] { return probe.done(); }))
            return std::nullopt;
        return probe.value();
    }
    bool run(QCoro::Task<> task) { return run(completed(std::move(task))).value_or(false); }
    // A copy by the user in another application on this device.
    void copy(const QString& text) { pasteboard.copyText(text); }
    QString clipboardText() const;

    VirtualClock& clock;
    FakeAccountService& accounts;
    QString webOrigin;
    QString dataFolder;
    host::MemoryClipboardPasteboard pasteboard;
    MemorySecureStore keychain; // the clipboard's own keychain account
    MemorySecureStore accountKeychain;
    MemoryPreferenceStore preferences;
    host::SessionEvents session;
    // The host's status item, whose menu carries the clipboard entries once it is set up.
    host::MemoryStatusBar statusBar;
    host::MemoryUpdaterController updater;
    host::AppDelegate tray{statusBar, updater, [] {}};

private:
    static QCoro::Task<bool> completed(QCoro::Task<> task);
    void build();
    // The program's end: the controller's work ends before it goes.
    void stop();

    clipboard::ClipboardController::Environment base_;
    std::pair<std::unique_ptr<runtime::BinaryMessenger>, std::unique_ptr<runtime::BinaryMessenger>> messengers_;
    std::unique_ptr<OrvantaAccountSession> session_;
    std::unique_ptr<host::ClipboardAdapter> host_;
    std::unique_ptr<clipboard::ClipboardController> controller_;
};

} // namespace tavlimo::test
