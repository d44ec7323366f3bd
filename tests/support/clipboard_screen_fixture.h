#pragma once

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/clipboard_controller_rig.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/virtual_clock.h"

#include <QTemporaryDir>

#include <memory>

namespace tavlimo::test {

// Two devices of one account running clipboard sync against the local relay and the local
// account service: this one (a laptop), whose controller the screens show, and a phone.
struct ClipboardScreenDevices {
    static inline const QString kEmail = QStringLiteral("someone@example.com");
    static inline const QString kPassword = QStringLiteral("correct horse battery staple");

    ClipboardScreenDevices();

    std::unique_ptr<ClipboardControllerRig> device(const QString& name);
    // The device's user signs in to the one account (which the relay then serves) and the
    // program's start-up steps run.
    bool bind(ClipboardControllerRig& rig);
    // Then turns sync on and lets the first refresh end.
    bool enable(ClipboardControllerRig& rig);

    std::unique_ptr<clipboard::ClipboardCryptoService> crypto;
    VirtualClock clock;
    FakeClipboardRelay relay;
    FakeAccountService accounts;
    QTemporaryDir folder;
    std::unique_ptr<ClipboardControllerRig> laptop;
    std::unique_ptr<ClipboardControllerRig> phone;
};

// The real root view over the laptop's controller.
class ClipboardScreenFixture : protected ClipboardScreenDevices, public AppScreenFixture {
protected:
    ClipboardScreenFixture();

    clipboard::ClipboardController& controller() { return laptop->controller(); }
    // Loads the root view and shows the clipboard tab; once the device section's first refresh
    // has answered when the section shows.
    bool openClipboardTab();
    // Scrolls the page that holds the item so that the item is on screen.
    void reveal(QQuickItem* item);
};

} // namespace tavlimo::test
