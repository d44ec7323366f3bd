pragma ComponentBehavior: Bound
import QtQuick
import Tavlimo

// The tab bar of the narrow window: the five destinations side by side, 56 high.
Rectangle {
    id: bar
    property var destinations: []
    property int currentIndex: 0

    signal selected(int index)

    objectName: "bottomTabBar"
    implicitWidth: 393
    implicitHeight: Theme.tabBarHeight
    color: Theme.barBackground

    Rectangle {
        width: parent.width
        height: 0.5
        color: Theme.separator
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: bar.destinations
            TabBarItem {
                required property int index
                required property var modelData
                objectName: "tabBarItem" + index
                width: bar.width / Math.max(1, bar.destinations.length)
                height: bar.height
                iconName: modelData.icon
                text: modelData.label
                selected: index === bar.currentIndex
                onClicked: bar.selected(index)
            }
        }
    }
}
