import QtQuick
import QtQuick.Controls
import Tavlimo

// The frame of every account page: a navigation page whose content scrolls, bouncing at the
// ends, inside the readable width. It also moves between the pages of its navigator.
NavigationPage {
    id: page
    required property ScreenServices services
    default property alias body: form.data
    property int spacing: 16

    // The page has left its navigator (popped or replaced).
    signal closed()
    Component.onDestruction: closed()

    // Opens another account page (a file of this module) above this one.
    function open(file, properties) {
        const stack = enclosingStack()
        return stack ? stack.push(Qt.resolvedUrl(file), Object.assign({ services: page.services }, properties || {})) : null
    }
    // Puts another account page in this one's place.
    function replaceWith(file) {
        const stack = enclosingStack()
        if (stack)
            stack.replace(Qt.resolvedUrl(file), { services: page.services })
    }
    function close() {
        const stack = enclosingStack()
        if (stack && stack.currentItem === page)
            stack.pop()
    }
    // Every page of the navigator above its first one goes.
    function returnToFirstPage() {
        const stack = enclosingStack()
        if (stack && stack.depth > 1)
            stack.pop(null)
        return stack
    }

    Flickable {
        id: scroller
        objectName: "accountScroller"
        anchors.fill: parent
        contentHeight: readable.implicitHeight + 48
        boundsBehavior: Flickable.DragAndOvershootBounds

        ReadableSafeArea {
            id: readable
            width: scroller.width
            implicitHeight: form.implicitHeight

            Column {
                id: form
                x: Theme.margin
                width: readable.contentWidth - 2 * Theme.margin
                topPadding: 20
                spacing: page.spacing
            }
        }
    }
}
