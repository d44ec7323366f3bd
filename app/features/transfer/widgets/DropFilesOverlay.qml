import QtQuick
import Tavlimo

// While files are dragged over the chat: a dim layer with a white card asking to drop them. It
// takes no pointer input.
Rectangle {
    objectName: "dropOverlay"
    color: Qt.rgba(0, 0, 0, 100 / 255)
    enabled: false

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 280)
        height: column.implicitHeight + 48
        radius: 16
        color: "#ffffff"
        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "arrow_down"
                size: 56
                width: size
                height: size
                color: Theme.blue
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.dropFilesHereToSend
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.label
            }
        }
    }
}
