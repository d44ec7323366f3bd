import QtQuick
import QtQuick.Controls
import Tavlimo

// A banner across the top of the window while the device holds no keys: without them no device
// can connect, and nothing else on screen would say why.
Rectangle {
    id: notice
    objectName: "encryptionUnavailableNotice"
    required property string text
    implicitHeight: label.implicitHeight + 2 * 12
    color: Theme.red

    Label {
        id: label
        objectName: "encryptionUnavailableText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        text: notice.text
        wrapMode: Text.WordWrap
        color: "#ffffff"
        font.pixelSize: 15
    }
}
