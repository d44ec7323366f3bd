import QtQuick
import QtQuick.Controls
import Tavlimo

// A page of a navigation stack: its navigation bar and the content below it. The back button
// shows on every page but the first of its stack, unless the page says otherwise.
Item {
    id: page
    property string title
    property bool largeTitle: false
    property bool showBack: StackView.index > 0
    property alias navigationBar: navigationBar
    default property alias content: contentArea.data

    implicitWidth: 393
    implicitHeight: 852

    // The navigation stack this page is on, also when it is the content of a page of that stack.
    function enclosingStack() {
        for (let item = page; item; item = item.parent) {
            if (item.StackView.view)
                return item.StackView.view
        }
        return null
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    NavigationBar {
        id: navigationBar
        width: parent.width
        title: page.title
        largeTitle: page.largeTitle
        showBack: page.showBack
        onBackClicked: {
            const stack = page.enclosingStack()
            if (stack)
                stack.pop()
        }
    }

    // What scrolls slides under the bar's edge, never over its title.
    Item {
        id: contentArea
        clip: true
        anchors.top: navigationBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
