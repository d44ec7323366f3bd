import QtQuick
import QtQuick.Controls
import Tavlimo

// One stored file: its kind's icon, its name, its size and date, and an ellipsis button for its
// actions. A tap previews it; a long press or the button asks for its actions.
ItemDelegate {
    id: row
    property string name
    property string details
    property string kindIcon
    property string kindColor

    signal actionsRequested()

    implicitHeight: 60
    padding: 0
    background: Rectangle {
        color: row.down ? Theme.pressed : Theme.cardBackground
        Rectangle {
            x: 60
            width: parent.width - x
            height: 0.5
            anchors.bottom: parent.bottom
            color: Theme.separator
        }
    }
    onPressAndHold: actionsRequested()

    contentItem: Item {
        Icon {
            id: icon
            objectName: "fileKindIcon"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            name: row.kindIcon
            size: 30
            width: size
            height: size
            color: Theme.stateColor(row.kindColor)
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            x: 60
            width: parent.width - x - more.width - 4
            spacing: 2
            Text {
                objectName: "fileRowName"
                width: parent.width
                text: row.name
                elide: Text.ElideRight
                font.pixelSize: 16
                color: Theme.label
            }
            Text {
                objectName: "fileRowDetails"
                width: parent.width
                text: row.details
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.secondaryLabel
            }
        }
        IconButton {
            id: more
            objectName: "fileRowMore"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "ellipsis"
            tint: Theme.grey
            onClicked: row.actionsRequested()
        }
    }
}
