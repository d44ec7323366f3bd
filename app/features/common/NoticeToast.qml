import QtQuick
import Tavlimo

// The success notice over a tab's pages: white text on the platform grey; the overlay layer
// places and removes it.
Rectangle {
    id: notice
    property string text

    objectName: "noticeToast"
    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 20
    radius: 8
    color: Theme.withAlpha(Theme.grey, 230)
    enabled: false

    Text {
        id: label
        anchors.centerIn: parent
        text: notice.text
        font.pixelSize: 14
        color: "#ffffff"
    }
}
