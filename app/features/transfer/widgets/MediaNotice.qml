import QtQuick
import Tavlimo

// The box a thumbnail shows in place of its image: an icon, a short text and an optional
// detail line, on grey.
Rectangle {
    id: notice
    property string iconName
    property color iconColor: Theme.grey
    property string text
    property color textColor: Theme.grey
    property string detail

    implicitHeight: 120
    radius: 12
    color: "#d8d8dc"

    Column {
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 4
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: notice.iconName
            size: 40
            width: size
            height: size
            color: notice.iconColor
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: notice.text
            font.pixelSize: 12
            color: notice.textColor
        }
        Text {
            visible: notice.detail !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            text: notice.detail
            font.pixelSize: 10
            color: Theme.grey
        }
    }
}
