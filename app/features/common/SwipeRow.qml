pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// A row that slides left to reveal its actions at the right edge (with a finger, or a mouse
// drag) and offers the same actions on a right-click menu. A full reveal triggers the first
// action at once when `revealTriggers` is set; close() slides the row back.
SwipeDelegate {
    id: row
    // One map per action: "icon", "text" and "color".
    property var actions: []
    property bool revealTriggers: true
    property real radius: 0
    property color rowColor: Theme.cardBackground
    property color borderColor: "transparent"
    property real borderWidth: 0
    property real actionWidth: 80
    default property alias content: body.data

    signal actionTriggered(int index)

    implicitWidth: 300
    implicitHeight: 64
    padding: 0
    hoverEnabled: true
    // The row slides under its own edge, not over the list's margin.
    clip: true

    function closeSwipe() {
        swipe.close()
    }

    background: Rectangle {
        radius: row.radius
        color: row.down ? Qt.darker(row.rowColor, 1.04) : row.rowColor
        border.color: row.borderColor
        border.width: row.borderWidth
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
        Behavior on border.color { ColorAnimation { duration: Theme.animationMs } }
    }

    contentItem: Item {
        id: body
    }

    swipe.right: Row {
        anchors.right: parent.right
        height: parent.height
        Repeater {
            model: row.actions
            AbstractButton {
                id: action
                required property int index
                required property var modelData
                objectName: "swipeAction" + index
                width: row.actionWidth
                height: row.height
                Accessible.name: modelData.text
                background: Rectangle {
                    radius: row.radius
                    color: action.modelData.color
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: action.modelData.icon
                        size: 22
                        width: size
                        height: size
                        color: "#ffffff"
                    }
                }
                onClicked: row.actionTriggered(action.index)
            }
        }
    }

    swipe.onCompleted: {
        if (row.revealTriggers && row.actions.length > 0)
            row.actionTriggered(0)
    }

    // The right button opens the menu and never counts as a tap on the row.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => menu.popup(mouse.x, mouse.y)
    }

    Menu {
        id: menu
        objectName: "swipeMenu"
        Instantiator {
            model: row.actions
            delegate: MenuItem {
                required property int index
                required property var modelData
                objectName: "swipeMenuItem" + index
                text: modelData.text
                onTriggered: row.actionTriggered(index)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
