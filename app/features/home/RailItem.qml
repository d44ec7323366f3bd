import QtQuick
import QtQuick.Controls
import Tavlimo

// One destination of the side rail: its icon and below it its label; the selected one in the
// primary colour on a pale rounded fill of that colour. The whole item is one button.
AbstractButton {
    id: item
    property string iconName
    property bool selected: false

    implicitWidth: 76
    implicitHeight: Math.max(56, column.implicitHeight + 16)
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.selected: selected

    background: Rectangle {
        radius: 12
        color: item.selected ? Theme.withAlpha(Theme.primary, 31) : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    contentItem: Item {
        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width
            spacing: 4
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: item.iconName
                size: 24
                width: size
                height: size
                color: item.selected ? Theme.primary : Theme.inactive
                Behavior on color { ColorAnimation { duration: Theme.animationMs } }
            }
            Text {
                width: parent.width - 4
                x: 2
                horizontalAlignment: Text.AlignHCenter
                text: item.text
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: item.selected ? Theme.primary : Theme.inactive
                Behavior on color { ColorAnimation { duration: Theme.animationMs } }
            }
        }
    }
}
