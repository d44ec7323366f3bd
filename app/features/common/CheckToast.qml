import QtQuick
import Tavlimo

// The short confirmation toast: a white check mark and the text on translucent black. It fades
// in; the overlay layer places and removes it.
Rectangle {
    id: toast
    property string text

    objectName: "checkToast"
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 20
    radius: 12
    color: "#bf000000"
    opacity: 0
    enabled: false

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark"
            size: 20
            width: size
            height: size
            color: "#ffffff"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toast.text
            font.pixelSize: 15
            color: "#ffffff"
        }
    }

    NumberAnimation on opacity { from: 0; to: 1; duration: 150 }
}
