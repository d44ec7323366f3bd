import QtQuick
import QtQuick.Controls
import Tavlimo

// The full-width button of a clipboard card, its label centred; filled in the accent colour
// for the page's main action, drawn in the disabled fill while it cannot be used.
AbstractButton {
    id: button
    property bool filled: false

    width: parent ? parent.width : 300
    implicitWidth: 300
    implicitHeight: Math.max(44, label.implicitHeight + 20)
    opacity: down ? 0.7 : 1

    background: Rectangle {
        radius: 10
        color: !button.enabled ? Theme.pressed : button.filled ? Theme.tint : Theme.groupedBackground
    }
    contentItem: Text {
        id: label
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: 17
        font.weight: button.filled ? Font.DemiBold : Font.Normal
        color: !button.enabled ? Theme.inactive : button.filled ? "#ffffff" : Theme.tint
    }
}
