import QtQuick
import Tavlimo

// What the controller is doing, in the clipboard screens' words, with its error while sync is
// on; a red shield instead of the clipboard for a security error or a removed device.
ClipboardCard {
    id: card
    objectName: "clipboardStatusCard"
    required property ScreenServices services
    spacing: 8

    ClipboardStatusCardState {
        id: statusState
        services: card.services
        texts: card.AppLocalizations.texts
    }
    Component.onCompleted: statusState.mount()
    Component.onDestruction: statusState.unmount()

    Item {
        width: parent.width
        height: Math.max(22, statusText.implicitHeight)
        Icon {
            id: sign
            anchors.verticalCenter: parent.verticalCenter
            name: statusState.alarm ? "lock_shield" : "clipboard"
            size: 22
            width: size
            height: size
            color: statusState.alarm ? Theme.red : Theme.tint
        }
        Text {
            id: statusText
            objectName: "clipboardStatusText"
            anchors.left: sign.right
            anchors.leftMargin: 10
            anchors.right: spinner.visible ? spinner.left : parent.right
            anchors.rightMargin: spinner.visible ? 8 : 0
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: statusState.statusText
            font.pixelSize: 15
            color: Theme.label
        }
        Spinner {
            id: spinner
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            running: statusState.busy
        }
    }
    Text {
        objectName: "clipboardStatusErrorText"
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: statusState.errorText
        font.pixelSize: 14
        color: Theme.red
    }
}
