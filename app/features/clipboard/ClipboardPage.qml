import QtQuick
import Tavlimo

// A clipboard page: the navigation bar with the title, and below it a scrolling column of
// cards, centred at the top and never wider than `maxWidth`.
NavigationPage {
    id: page
    property real maxWidth: 680
    property real outerPadding: 16
    default property alias cards: column.data

    content: Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * page.outerPadding
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true

        Column {
            id: column
            x: (scroller.width - width) / 2
            y: page.outerPadding
            width: Math.min(scroller.width - 2 * page.outerPadding, page.maxWidth)
            spacing: 16
        }
    }
}
