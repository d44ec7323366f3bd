import QtQuick
import Tavlimo

// The short confirmation near the bottom of the window: white text on a dark pill; the overlay
// layer places and removes it.
Rectangle {
    id: notice
    property string text

    objectName: "bottomNoticeToast"
    implicitWidth: label.implicitWidth + 40
    implicitHeight: label.implicitHeight + 24
    radius: 20
    color: Theme.withAlpha(Qt.color("#3a3a3c"), 204)
    enabled: false

    Text {
        id: label
        anchors.centerIn: parent
        text: notice.text
        font.pixelSize: 15
        color: "#ffffff"
    }
}
