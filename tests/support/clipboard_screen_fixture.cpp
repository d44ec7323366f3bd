#include "tests/support/clipboard_screen_fixture.h"

#include "app/core/services/clipboard/clipboard_crypto_runtime.h"

namespace tavlimo::test {

ClipboardScreenDevices::ClipboardScreenDevices()
    : crypto(QCoro::waitFor(clipboard::ClipboardCryptoRuntime::load())),
      clock(QDateTime::currentDateTime()),
      relay(clock, *crypto),
      laptop(device(QStringLiteral("laptop"))),
      phone(device(QStringLiteral("phone")))
{
    accounts.nowSeconds = [this] { return clock.nowMs() / 1000; };
}

std::unique_ptr<ClipboardControllerRig> ClipboardScreenDevices::device(const QString& name)
{
    return std::make_unique<ClipboardControllerRig>(clock, accounts, relay.originText(), folder.path() + u'/' + name);
}

bool ClipboardScreenDevices::bind(ClipboardControllerRig& rig)
{
    if (!rig.signIn(kEmail, kPassword))
        return false;
    relay.serveAccount(rig.account().state().profile()->accountId());
    return rig.start() &&
           waitUntil([&] { return rig.controller().accountId().has_value() && !rig.controller().busy(); });
}

bool ClipboardScreenDevices::enable(ClipboardControllerRig& rig)
{
    if (!bind(rig) || rig.run(rig.controller().setEnabled(true)) != std::optional<bool>(true))
        return false;
    // The refresh that "ready" started has ended once this one, which joins it, has.
    return waitUntil([&] { return rig.controller().streamReady(); }) && rig.run(rig.controller().refresh());
}

ClipboardScreenFixture::ClipboardScreenFixture() : AppScreenFixture(&laptop->controller())
{
    // The screens tell the records' times by the devices' clock.
    screens_.clock.setNow(clock.now());
}

bool ClipboardScreenFixture::openClipboardTab()
{
    if (!loadApp())
        return false;
    showTab(NavigationTab::clipboard);
    return visibleItem(QStringLiteral("clipboardHomeScreen")) != nullptr;
}

} // namespace tavlimo::test
