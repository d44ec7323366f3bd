#include "tests/support/clipboard_screen_fixture.h"

#include "app/core/services/clipboard/clipboard_crypto_runtime.h"

#include <QCoroTask>

#include <algorithm>

namespace tavlimo::test {

namespace {

const QString kEmail = QStringLiteral("someone@example.com");
const QString kPassword = QStringLiteral("correct horse battery staple");

} // namespace

TwoClipboardDevices::TwoClipboardDevices()
    : crypto(QCoro::waitFor(clipboard::ClipboardCryptoRuntime::load()))
    , relay(clock, *crypto)
    , laptop(device(QStringLiteral("laptop")))
    , phone(device(QStringLiteral("phone")))
{
    accounts.nowSeconds = [this] { return clock.nowMs() / 1000; };
}

TwoClipboardDevices::~TwoClipboardDevices() = default;

std::unique_ptr<ClipboardControllerRig> TwoClipboardDevices::device(const QString& name)
{
    return std::make_unique<ClipboardControllerRig>(clock, accounts, relay.originText(), folder.path() + u'/' + name);
}

ClipboardScreenFixture::ClipboardScreenFixture()
    : AppScreenFixture(&laptop->controller())
{
    // The screens tell the records' times by the devices' clock.
    screens_.clock.setNow(clock.now());
}

void ClipboardScreenFixture::bind(ClipboardControllerRig& rig)
{
    ASSERT_TRUE(rig.signIn(kEmail, kPassword));
    relay.serveAccount(rig.account().state().profile()->accountId());
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitUntil([&] { return rig.controller().accountId().has_value() && !rig.controller().busy(); }));
}

void ClipboardScreenFixture::enable(ClipboardControllerRig& rig)
{
    bind(rig);
    ASSERT_EQ(rig.run(rig.controller().setEnabled(true)), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return rig.controller().streamReady(); }));
    ASSERT_TRUE(rig.run(rig.controller().refresh()));
}

void ClipboardScreenFixture::openClipboardTab()
{
    const std::size_t listings = relay.requestsTo(QStringLiteral("GET"), QStringLiteral("devices")).size();
    ASSERT_TRUE(loadApp());
    showTab(NavigationTab::clipboard);
    ASSERT_NE(visibleItem(QStringLiteral("clipboardHomeScreen")), nullptr);
    // The device section refreshes the list after its first frame, and the page is built anew
    // when the answer comes: a test holds on to its items only once the relay fell quiet.
    if (!visibleItem(QStringLiteral("clipboardDeviceSection")))
        return;
    ASSERT_TRUE(waitUntil(
        [&] { return relay.requestsTo(QStringLiteral("GET"), QStringLiteral("devices")).size() > listings; }));
    std::size_t seen = relay.requests().size();
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 100; ++rounds) {
        QTest::qWait(20);
        flush();
        quiet = relay.requests().size() == seen ? quiet + 1 : 0;
        seen = relay.requests().size();
    }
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
