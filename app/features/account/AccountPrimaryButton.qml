import QtQuick
import QtQuick.Controls
import Tavlimo

// The full-width primary button of the account pages. While busy a white spinner stands in
// for the label at full colour; a button that cannot be used is drawn at 40 %.
AbstractButton {
    id: button
    property bool busy: false
    property bool active: true

    width: parent ? parent.width : 300
    implicitHeight: 50
    enabled: active && !busy
    opacity: busy || active ? (down ? 0.8 : 1) : 0.4

    background: Rectangle {
        radius: 10
        color: Theme.tint
    }
    contentItem: Item {
        Text {
            visible: !button.busy
            anchors.centerIn: parent
            text: button.text
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: "#ffffff"
        }
        Spinner {
            objectName: "primaryButtonSpinner"
            anchors.centerIn: parent
            running: button.busy
            diameter: 20
            tint: "#ffffff"
        }
    }
}
