import QtQuick
import QtQuick.Controls
import Tavlimo

// The blue pill over the input area while messages arrived away from the newest end.
AbstractButton {
    id: pill
    property int count: 0

    objectName: "newMessagesPill"
    implicitWidth: row.implicitWidth + 28
    implicitHeight: 34
    background: Rectangle {
        radius: height / 2
        color: Theme.blue
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_down"
                size: 16
                width: size
                height: size
                color: "#ffffff"
            }
            Text {
                objectName: "newMessagesPillText"
                anchors.verticalCenter: parent.verticalCenter
                text: pill.count + " 条新消息"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
        }
    }
}
