pragma ComponentBehavior: Bound
import QtQuick
import Tavlimo

// The rail of the wide window, 92 wide: every destination but the last from the top, the
// last (settings) at the bottom, a hairline on its right edge.
Rectangle {
    id: rail
    property var destinations: []
    property int currentIndex: 0
    // How many destinations sit at the bottom of the rail.
    property int bottomCount: 1

    signal selected(int index)

    objectName: "sideRail"
    implicitWidth: Theme.railWidth
    implicitHeight: 600
    color: Theme.systemBackground

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Repeater {
            model: rail.destinations.slice(0, Math.max(0, rail.destinations.length - rail.bottomCount))
            RailItem {
                required property int index
                required property var modelData
                objectName: "railItem" + index
                width: rail.width - 16
                iconName: modelData.icon
                text: modelData.label
                selected: index === rail.currentIndex
                onClicked: rail.selected(index)
            }
        }
    }

    Column {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Repeater {
            model: rail.destinations.slice(Math.max(0, rail.destinations.length - rail.bottomCount))
            RailItem {
                required property int index
                required property var modelData
                readonly property int tabIndex: rail.destinations.length - rail.bottomCount + index
                objectName: "railItem" + tabIndex
                width: rail.width - 16
                iconName: modelData.icon
                text: modelData.label
                selected: tabIndex === rail.currentIndex
                onClicked: rail.selected(tabIndex)
            }
        }
    }

    Rectangle {
        anchors.right: parent.right
        width: 0.5
        height: parent.height
        color: Theme.separator
    }
}
