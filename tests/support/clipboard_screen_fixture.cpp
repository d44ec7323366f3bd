#include "tests/support/clipboard_screen_fixture.h"

#include "app/core/services/clipboard/clipboard_crypto_runtime.h"

#include <algorithm>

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
    const auto listings = [this] { return relay.requestsTo(QStringLiteral("GET"), QStringLiteral("devices")).size(); };
    const std::size_t before = listings();
    if (!loadApp())
        return false;
    showTab(NavigationTab::clipboard);
    if (!visibleItem(QStringLiteral("clipboardHomeScreen")))
        return false;
    // The device section refreshes the list after its first frame, and the page is built anew
    // when the answer comes: a test holds on to its items only once the relay fell quiet.
    if (!visibleItem(QStringLiteral("clipboardDeviceSection")))
        return true;
    if (!waitUntil([&] { return listings() > before; }))
        return false;
    std::size_t seen = relay.requests().size();
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 100; ++rounds) {
        QTest::qWait(20);
        flush();
        quiet = relay.requests().size() == seen ? quiet + 1 : 0;
        seen = relay.requests().size();
    }
    return true;
}

void ClipboardScreenFixture::reveal(QQuickItem* item)
{
    ASSERT_NE(item, nullptr);
    for (QQuickItem* scroller = item->parentItem(); scroller; scroller = scroller->parentItem()) {
        if (!scroller->inherits("QQuickFlickable"))
            continue;
        auto* content = scroller->property("contentItem").value<QQuickItem*>();
        const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal end = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        scroller->setProperty("contentY", std::clamp<qreal>(top - 16, 0, end));
        break;
    }
    flush();
}

} // namespace tavlimo::test
