import QtQuick
import QtQuick.Controls
import Tavlimo

// The prominent button of a screen: white text (and an optional icon) on the primary colour; a
// text too long for its width takes more lines and the button grows.
AbstractButton {
    id: button
    property string iconName
    property color fill: Theme.primary
    property real minimumHeight: 50

    readonly property real iconRoom: iconName === "" ? 0 : 18 + 6
    // From the text's own width, not the width it gets: no loop through the wrap.
    implicitWidth: Math.max(120, label.implicitWidth + iconRoom + 40)
    implicitHeight: Math.max(minimumHeight, content.implicitHeight + 16)
    opacity: enabled ? (down ? 0.7 : 1) : 0.4

    background: Rectangle {
        radius: 12
        color: button.fill
    }
    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Icon {
                visible: button.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: 18
                width: size
                height: size
                color: "#ffffff"
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                // A button narrower than its text breaks the text into lines.
                width: Math.min(implicitWidth, button.availableWidth - 32 - button.iconRoom)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: button.text
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
        }
    }
}
