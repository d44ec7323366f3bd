// The view kit the screens are built from, each piece in a small view of its own: the
// confirmation that answers yes only through its action, the swipe row with its menu, the
// toasts and where they sit, the readable width, the segmented control that only reports, the
// action and bottom sheets, pull-to-refresh and the navigation stack's pops.
#include "app/features/common/overlay_layer.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/screen_services_fixture.h"

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Tests wrap a QML fragment in a root Item, load it, drive it with clicks, drags, keys or invoked
// methods, and check what came out. Handlers in a fragment report through note(), which appends to
// the root's `seen` list, so one comparison shows both what was reported and in which order.
// Placement is compared in scene rectangles, and toast tests move the fixture's clock, so no toast
// duration is really waited for. show() has to succeed before any lookup, because the helpers
// search the root it loaded.
class ViewKitScreenTest : public test::ScreenFixture {
protected:
    // The body lands inside an Item whose id is root, which is how fragments reach root.width,
    // root.services and root.note(). It has to be balanced QML by itself, since the Item's closing
    // brace is added after it. Expected centres such as 393 / 2 and 852 / 2 depend on the default
    // size.
    bool show(const char* body, QSize size = QSize(393, 852))
    {
        const QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Tavlimo\n"
                                          "Item {\n id: root\n required property ScreenServices services\n"
                                          " property var seen: []\n"
                                          " function note(what) { seen = seen.concat([what]) }\n")
                               + body + "\n}\n";
        return loadSource(qml, {{QStringLiteral("services"), QVariant::fromValue(screens_.services())}}, size);
    }
    QStringList seen() const { return property(root(), QStringLiteral("seen")).toStringList(); }
    QObject* object(const QString& name) const { return root()->findChild<QObject*>(name); }
    // Invokes a method that takes no arguments and settles once. A sheet may still be opening
    // afterwards, which is why the sheet tests also wait for opened().
    void call(const QString& name, const char* method)
    {
        QMetaObject::invokeMethod(object(name), method);
        settle();
    }
    bool opened(const QString& name) const { return property(object(name), QStringLiteral("opened")).toBool(); }
    QRectF sceneRect(QQuickItem* item) const { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    OverlayLayer* layer() const { return qobject_cast<OverlayLayer*>(item(QStringLiteral("layer"))); }

    test::ScreenServicesFixture screens_;
};

TEST_F(ViewKitScreenTest, AConfirmationAnswersYesOnlyThroughItsAction)
{
    ASSERT_TRUE(show(R"(
        ConfirmationDialog {
            objectName: "confirm"
            title: "Delete"; text: "Sure?"; confirmText: "Delete"; cancelText: "Cancel"
            onAnswered: (yes) => root.note(yes ? "yes" : "no")
        })"));
    call(QStringLiteral("confirm"), "open");
    shot(QStringLiteral("kit-confirmation"));
    click(visibleItem(QStringLiteral("alertAction1")));
    call(QStringLiteral("confirm"), "open");
    click(visibleItem(QStringLiteral("alertAction0")));
    call(QStringLiteral("confirm"), "open");
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(QStringLiteral("confirm")));
    EXPECT_EQ(seen(), (QStringList{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("no")}));
}

TEST_F(ViewKitScreenTest, ASwipeRowRevealsItsActionWithAMouseDragAndOffersItOnTheRightButton)
{
    ASSERT_TRUE(show(R"(
        SwipeRow {
            id: row
            objectName: "row"
            y: 100; width: root.width; height: 64
            actions: [{ icon: "trash", text: "Delete", color: Theme.red }]
            onClicked: root.note("tap")
            onActionTriggered: (index) => root.note("action" + index)
            Text { anchors.centerIn: parent; text: "A row" }
        })"));
    QQuickItem* row = item(QStringLiteral("row"));
    // The drag goes 250 to the left on a row 393 wide, about 64% of it, which is enough for a full
    // reveal and triggers the action without a click.
    drag(row, -250);
    EXPECT_TRUE(waitFor([&] { return seen().contains(QStringLiteral("action0")); })) << "a full reveal triggers it";
    shot(QStringLiteral("kit-swipe-revealed"));
    // The row has to be back at position 0 before the clicks below, which are meant for a row at
    // rest.
    QMetaObject::invokeMethod(row, "closeSwipe");
    EXPECT_TRUE(waitFor([&] { return property(row, QStringLiteral("swipe.position")).toDouble() == 0; }));

    // The menu offers the same actions by index, so its item 0 reports action0 a second time; only
    // the later left click adds a tap.
    click(row, Qt::RightButton);
    click(visibleItem(QStringLiteral("swipeMenuItem0")));
    click(row);
    EXPECT_EQ(seen(), (QStringList{QStringLiteral("action0"), QStringLiteral("action0"), QStringLiteral("tap")}))
        << "the right button is not a tap";
}

TEST_F(ViewKitScreenTest, ToastsSitAboveTheBottomOfTheirListOrInTheMiddleAndGoAfterTheirTime)
{
    ASSERT_TRUE(show(R"(
        ListView {
            objectName: "list"
            x: 20; y: 100; width: 300; height: 400
            model: 3
            delegate: Rectangle { objectName: "cell" + index; required property int index; width: 300; height: 50 }
        }
        Rectangle { objectName: "outside"; y: 700; width: 50; height: 50 }
        OverlayLayer { objectName: "layer"; anchors.fill: parent; services: root.services })"));
    Toasts toasts;
    // The toast is asked for from a cell at y 150 to 200, yet it is placed by the list around that
    // cell, so the cell's own position does not matter.
    toasts.clipboardToast(visibleItem(QStringLiteral("cell1")), QStringLiteral("Copied"));
    ASSERT_EQ(layer()->toastCount(), 1);
    QQuickItem* inList = layer()->toasts().first();
    const QRectF placed = sceneRect(inList);
    // The list spans y 100 to 500 and x 20 to 320; a margin of 16 puts the toast's bottom at 484,
    // and its centre is at x 170.
    EXPECT_DOUBLE_EQ(placed.bottom(), 100 + 400 - 16);
    EXPECT_DOUBLE_EQ(placed.center().x(), 20 + 150);
    EXPECT_FALSE(inList->isEnabled()) << "a toast ignores pointer input";

    // Both toasts live 1200 ms, the first from 0 to 1200 and the second from 600 to 1800. Steps of
    // 600 therefore show two, then one, then none.
    screens_.clock.advance(600ms);
    toasts.clipboardToast(visibleItem(QStringLiteral("outside")), QStringLiteral("Copied again"));
    ASSERT_EQ(layer()->toastCount(), 2) << "toasts in quick succession overlap";
    EXPECT_DOUBLE_EQ(sceneRect(layer()->toasts().last()).center().y(), 852 / 2.0);
    shot(QStringLiteral("kit-toasts"));

    screens_.clock.advance(600ms);
    EXPECT_EQ(layer()->toastCount(), 1) << "each goes 1.2 s after it appeared";
    screens_.clock.advance(600ms);
    EXPECT_EQ(layer()->toastCount(), 0);
}

TEST_F(ViewKitScreenTest, WithoutAnOverlayLayerAToastShowsNothing)
{
    ASSERT_TRUE(show(R"(Rectangle { objectName: "alone"; width: 50; height: 50 })"));
    // The call has to come back quietly both for an item without a layer and for no item at all.
    Toasts().clipboardToast(item(QStringLiteral("alone")), QStringLiteral("Copied"));
    Toasts().clipboardToast(nullptr, QStringLiteral("Copied"));
    EXPECT_EQ(OverlayLayer::of(item(QStringLiteral("alone"))), nullptr);
}

TEST_F(ViewKitScreenTest, ANoticeSitsSixtyBelowTheTopOfItsNavigationStackForTwoSeconds)
{
    ASSERT_TRUE(show(R"(
        NavigationStack {
            y: 40; width: root.width; height: 700
            initialItem: NavigationPage { objectName: "page"; title: "Page" }
        }
        OverlayLayer { objectName: "layer"; anchors.fill: parent; services: root.services })"));
    // The page is only the starting point: the distance is measured from the stack around it,
    // whose top is at 40, so the notice's top lies at 100.
    Toasts().notice(visibleItem(QStringLiteral("page")), QStringLiteral("Device disconnected"));
    ASSERT_EQ(layer()->toastCount(), 1);
    const QRectF placed = sceneRect(layer()->toasts().first());
    EXPECT_DOUBLE_EQ(placed.top(), 40 + 60);
    EXPECT_DOUBLE_EQ(placed.center().x(), 393 / 2.0);
    // The two steps pin the end exactly: still there at 1999 ms, gone at 2000.
    screens_.clock.advance(1999ms);
    EXPECT_EQ(layer()->toastCount(), 1);
    screens_.clock.advance(1ms);
    EXPECT_EQ(layer()->toastCount(), 0);
}

TEST_F(ViewKitScreenTest, AReadableAreaCapsItsContentAndCentresIt)
{
    ASSERT_TRUE(show(R"(
        ReadableSafeArea { anchors.fill: parent; maxWidth: 680 })", QSize(1000, 600)));
    QQuickItem* content = item(QStringLiteral("readableContent"));
    EXPECT_DOUBLE_EQ(content->width(), 680);
    // The space left over is split evenly: (1000 - 680) / 2 = 160 on each side.
    EXPECT_DOUBLE_EQ(sceneRect(content).left(), 160);
    EXPECT_DOUBLE_EQ(sceneRect(content).top(), 0);
    resize(QSize(500, 600));
    EXPECT_DOUBLE_EQ(content->width(), 500);
}

TEST_F(ViewKitScreenTest, ASegmentedControlOnlyReportsTheTap)
{
    ASSERT_TRUE(show(R"(
        SegmentedControl {
            objectName: "segments"
            y: 100; width: 300
            model: ["Sent", "Received"]
            currentIndex: 0
            onActivated: (index) => root.note("segment" + index)
        })"));
    click(visibleItem(QStringLiteral("segment1")));
    EXPECT_EQ(seen(), QStringList{QStringLiteral("segment1")});
    // A control that wrote its own currentIndex would break a binding to the view model and could
    // show a choice the model refused.
    EXPECT_EQ(property(item(QStringLiteral("segments")), QStringLiteral("currentIndex")).toInt(), 0)
        << "the view model decides the selection";
}

TEST_F(ViewKitScreenTest, SheetsReportTheirChoiceAndCountAsModalWhileOpen)
{
    ASSERT_TRUE(show(R"(
        ActionSheet {
            objectName: "sheet"
            title: "File"
            actions: [{ text: "Open" }, { text: "Delete", destructive: true }]
            cancelText: "Cancel"
            onTriggered: (index) => root.note("sheet" + index)
            onCancelled: root.note("cancelled")
        }
        BottomSheet { objectName: "bottom"; Text { text: "Inside" } }
        Text { objectName: "modal"; text: ModalTracker.openCount })"));
    call(QStringLiteral("sheet"), "open");
    EXPECT_TRUE(waitFor([&] { return opened(QStringLiteral("sheet")); }));
    EXPECT_EQ(property(item(QStringLiteral("modal")), QStringLiteral("text")).toString(), QStringLiteral("1"));
    shot(QStringLiteral("kit-action-sheet"));
    click(visibleItem(QStringLiteral("sheetAction1")));
    call(QStringLiteral("sheet"), "open");
    EXPECT_TRUE(waitFor([&] { return opened(QStringLiteral("sheet")); }));
    click(visibleItem(QStringLiteral("sheetCancel")));
    EXPECT_EQ(seen(), (QStringList{QStringLiteral("sheet1"), QStringLiteral("cancelled")}));

    call(QStringLiteral("bottom"), "open");
    EXPECT_TRUE(waitFor([&] { return opened(QStringLiteral("bottom")); }));
    shot(QStringLiteral("kit-bottom-sheet"));
    call(QStringLiteral("bottom"), "close");
    // Waits until the sheet is invisible, not just for the call to close it, because the count
    // below is read once without waiting.
    EXPECT_TRUE(waitFor([&] { return !property(object(QStringLiteral("bottom")), QStringLiteral("visible")).toBool(); }));
    EXPECT_EQ(property(item(QStringLiteral("modal")), QStringLiteral("text")).toString(), QStringLiteral("0"));
}

TEST_F(ViewKitScreenTest, PullingTheListDownPastTheThresholdAsksForARefresh)
{
    ASSERT_TRUE(show(R"(
        ListView {
            id: list
            objectName: "list"
            y: 100; width: root.width; height: 600
            boundsBehavior: Flickable.DragAndOvershootBounds
            model: 3
            delegate: Rectangle { required property int index; width: list.width; height: 60 }
        }
        PullToRefresh { flickable: list; onRefreshRequested: root.note("refresh") })"));
    // Three rows of 60 fill 180 of the 600, so there is nothing to scroll and a downward drag goes
    // straight past the top, which the bounds behaviour allows.
    drag(item(QStringLiteral("list")), 0, 40);
    EXPECT_TRUE(seen().isEmpty()) << "a short pull is not enough";
    drag(item(QStringLiteral("list")), 0, 260);
    EXPECT_EQ(seen(), QStringList{QStringLiteral("refresh")});
}

TEST_F(ViewKitScreenTest, ANavigationStackReportsEachPopWithWhetherAPageIsLeft)
{
    ASSERT_TRUE(show(R"(
        NavigationStack {
            id: stack
            objectName: "stack"
            anchors.fill: parent
            initialItem: NavigationPage { title: "First" }
            onPopped: (pageBelow) => root.note(pageBelow ? "popped" : "emptied")
        }
        Component { id: second; NavigationPage { objectName: "second"; title: "Second" } }
        function pushSecond() { stack.push(second) })"));
    QMetaObject::invokeMethod(root(), "pushSecond");
    settle();
    // The button is looked for inside the second page, as the first one is a NavigationPage as
    // well and may hold one of the same name.
    QQuickItem* back = itemIn(visibleItem(QStringLiteral("second")), QStringLiteral("navigationBack"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible()) << "a pushed page can go back";
    shot(QStringLiteral("kit-pushed-page"));
    click(back);
    // Going back leaves First on the stack and reports popped; clear then takes the last page, so
    // no page is below and it reports emptied.
    call(QStringLiteral("stack"), "clear");
    EXPECT_EQ(seen(), (QStringList{QStringLiteral("popped"), QStringLiteral("emptied")}));
}

} // namespace
} // namespace tavlimo
