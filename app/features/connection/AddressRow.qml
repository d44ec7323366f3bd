import QtQuick
import Tavlimo

// An address and the button that copies it.
Item {
    id: row
    required property ConnectionScreenState connection
    property string address
    property bool primary: false

    implicitWidth: 300
    implicitHeight: Math.max(44, label.implicitHeight)

    Text {
        id: label
        objectName: row.primary ? "primaryAddress" : "otherAddress"
        anchors.left: parent.left
        anchors.right: copy.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.address
        font.pixelSize: row.primary ? 17 : 15
        font.weight: row.primary ? Font.Medium : Font.Normal
        wrapMode: Text.WrapAnywhere
        color: Theme.label
    }
    IconButton {
        id: copy
        objectName: row.primary ? "copyPrimary" : "copyOther"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        iconName: "copy"
        iconSize: 20
        tint: Theme.blue
        onClicked: row.connection.copyAddress(row.address)
    }
}
