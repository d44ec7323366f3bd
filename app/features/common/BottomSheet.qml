import QtQuick
import QtQuick.Controls
import Tavlimo

// A sheet that rises from the bottom edge with a grabber and rounded top corners; drag it down
// (or tap outside) to close it. Its content goes below the grabber.
Drawer {
    id: sheet
    default property alias content: body.data
    property real sheetHeight: (parent ? parent.height : 852) * 0.5

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 393
    height: sheetHeight
    modal: true
    interactive: opened
    padding: 0

    Overlay.modal: Rectangle { color: "#66000000" }

    background: Rectangle {
        radius: 12
        color: Theme.groupedBackground
        // Square off the bottom corners.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 12
            color: parent.color
        }
    }

    contentItem: Item {
        Rectangle {
            objectName: "sheetGrabber"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 6
            width: 36
            height: 5
            radius: 2.5
            color: "#c7c7cc"
        }
        Item {
            id: body
            anchors.fill: parent
            anchors.topMargin: 20
        }
    }

    property ModalCount modalCount: ModalCount { popup: sheet }
}
