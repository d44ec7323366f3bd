#pragma once

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "tests/support/clipboard_controller_rig.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/virtual_clock.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace tavlimo::test {

// The maker's services on 127.0.0.1 for the real program, and the program's home pointed at
// them: the local account service, and the local clipboard relay, which the program reaches at
// its configured API base while every proof names the product's web origin. A second device of
// the same account runs in the test, on an in-memory clipboard. What the program's sign-in
// keeps in the session's keyring goes when this does.
class ProgramAccountHome {
public:
    static inline const QString kWebOrigin = QStringLiteral("https://relay.tavlimo.test");

    explicit ProgramAccountHome(QString home);
    ~ProgramAccountHome();
    ProgramAccountHome(const ProgramAccountHome&) = delete;
    ProgramAccountHome& operator=(const ProgramAccountHome&) = delete;

    // A sign-in kept in the program's keyring and home as its own sign-in leaves it (the account
    // is registered when it does not exist yet), for the program to restore at its start.
    bool signInTheProgram(const QString& email, const QString& password);
    // Sync switched on for the account the program is signed in to, as the program keeps it
    // once the user has enabled it.
    bool resumeSyncInTheProgram();
    // Waits until a clipboard device other than the second device (the program's) is enabled at
    // the relay with its notification stream up.
    bool waitForTheProgramsDevice(int timeoutMs = 60'000);
    // The same account (registered when it does not exist yet) signed in on the second device,
    // with sync on and its stream up.
    bool enableSecondDevice(const QString& email, const QString& password);
    ClipboardControllerRig& secondDevice() { return *phone_; }
    // Waits with the event loop running; the second device's clock follows the wall clock
    // meanwhile, as the program's does, so that what both stamp stays fresh for the other.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30'000);
    // The second device's clock runs that far ahead of the wall clock from now on, as if its
    // user had waited: its own last copy is that much older when the next copy arrives.
    void letTimePassOnTheSecondDevice(std::chrono::milliseconds by);

    // What the two services were asked, one request a line, for a failure's message.
    std::string seen() const;

    FakeAccountService& accounts() { return accounts_; }
    FakeClipboardRelay& relay() { return relay_; }

private:
    QString preferencesFile() const;
    void serve(const QString& email);
    std::vector<QString> enabledDevices() const;

    QString home_;
    std::unique_ptr<clipboard::ClipboardCryptoService> crypto_;
    VirtualClock clock_;
    std::chrono::milliseconds clockAhead_ {0};
    FakeAccountService accounts_;
    FakeClipboardRelay relay_;
    QTemporaryDir phoneFolder_;
    std::unique_ptr<ClipboardControllerRig> phone_;
    std::optional<QString> programAccountId_;
};

} // namespace tavlimo::test
