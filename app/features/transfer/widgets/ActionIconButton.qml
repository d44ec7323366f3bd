import QtQuick
import QtQuick.Controls
import Tavlimo

// A 40 by 40 square button of the input bar: the icon in its colour on that colour, faint.
AbstractButton {
    id: button
    property string iconName
    property color tint

    implicitWidth: 40
    implicitHeight: 40
    opacity: down ? 0.6 : 1
    background: Rectangle {
        radius: 10
        color: Theme.withAlpha(button.tint, 26)
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: 24
            width: size
            height: size
            color: button.tint
        }
    }
}
