import QtQuick
import QtQuick.Controls
import Tavlimo

// A button that is only an icon, with a 44 by 44 target around it.
AbstractButton {
    id: button
    property string iconName
    property real iconSize: 20
    property color tint: Theme.tint

    implicitWidth: 44
    implicitHeight: 44
    opacity: enabled ? (down ? 0.4 : 1) : 0.35
    Accessible.name: text

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            width: size
            height: size
            color: button.tint
        }
    }
}
