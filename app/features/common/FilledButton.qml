import QtQuick
import QtQuick.Controls
import Tavlimo

// The prominent button of a screen: white text (and an optional icon) on the primary colour.
AbstractButton {
    id: button
    property string iconName
    property color fill: Theme.primary

    implicitWidth: Math.max(120, content.implicitWidth + 40)
    implicitHeight: 50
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
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
        }
    }
}
