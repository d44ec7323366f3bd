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

// Two devices of one account against the local relay and the local account service: this one,
// whose controller the screens show, and a phone.
struct TwoClipboardDevices {
    TwoClipboardDevices();
    ~TwoClipboardDevices();

    std::unique_ptr<clipboard::ClipboardCryptoService> crypto;
    VirtualClock clock { QDateTime::currentDateTime() };
    FakeClipboardRelay relay;
    FakeAccountService accounts;
    QTemporaryDir folder;
    std::unique_ptr<ClipboardControllerRig> laptop;
    std::unique_ptr<ClipboardControllerRig> phone;

private:
    std::unique_ptr<ClipboardControllerRig> device(const QString& name);
};

// The real root view over the laptop's controller, with the steps the clipboard screen tests
// take: sign a device in (bound), switch its sync on, open the clipboard tab.
class ClipboardScreenFixture : protected TwoClipboardDevices, public AppScreenFixture {
protected:
    ClipboardScreenFixture();

    clipboard::ClipboardController& controller() { return laptop->controller(); }
    // The device's user signs in to the one account, which the relay then serves.
    void bind(ClipboardControllerRig& rig);
    void enable(ClipboardControllerRig& rig);
    void openClipboardTab();
    // Scrolls the page that holds the item so that the item is on screen.
    void reveal(QQuickItem* item);
};

} // namespace tavlimo::test
