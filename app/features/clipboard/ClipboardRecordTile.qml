import QtQuick
import QtQuick.Controls
import Tavlimo

// One record of the clipboard history: its text or image, where it came from and when, a copy
// button while it can be copied; long press or right-click for its actions.
AbstractButton {
    id: tile
    required property string eventId
    required property string recordText
    required property bool isImage
    required property string sourceLine
    required property bool canCopy
    required property bool busy
    property bool last: false
    // What an image record's inline picture reads from.
    property ScreenServices services

    signal copyRequested(string eventId)
    signal actionsRequested(string eventId)
    signal imageOpenRequested(string eventId)

    objectName: "recordTile_" + eventId
    width: parent ? parent.width : 300
    implicitHeight: content.implicitHeight + 20
    hoverEnabled: true

    background: Rectangle {
        color: tile.down && tile.canCopy ? Theme.pressed : "transparent"
    }

    onClicked: {
        if (tile.canCopy)
            tile.copyRequested(tile.eventId)
    }
    onPressAndHold: {
        if (!tile.busy)
            tile.actionsRequested(tile.eventId)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            if (!tile.busy)
                tile.actionsRequested(tile.eventId)
        }
    }

    contentItem: Item {
        Column {
            id: content
            x: Theme.margin
            y: 10
            width: parent.width - x - (copyButton.visible ? copyButton.width + 8 : 0) - Theme.margin
            spacing: 4
            Text {
                objectName: "recordText"
                visible: !tile.isImage
                width: parent.width
                text: tile.recordText
                font.pixelSize: 15
                maximumLineCount: 3
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.label
            }
            Loader {
                active: tile.isImage
                visible: active
                width: parent.width
                sourceComponent: ClipboardRecordImage {
                    services: tile.services
                    eventId: tile.eventId
                    onOpenRequested: (id) => tile.imageOpenRequested(id)
                    onPressedAndHeld: tile.pressAndHold()
                }
            }
            Text {
                objectName: "recordSource"
                width: parent.width
                text: tile.sourceLine
                font.pixelSize: 12
                color: Theme.secondaryLabel
                elide: Text.ElideRight
            }
        }
        IconButton {
            id: copyButton
            objectName: "recordCopy"
            visible: tile.canCopy
            anchors.right: parent.right
            anchors.rightMargin: Theme.margin - 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "copy"
            Accessible.name: AppLocalizations.texts.clipboardCopy
            onClicked: tile.copyRequested(tile.eventId)
        }
        Rectangle {
            visible: !tile.last
            x: Theme.margin
            anchors.bottom: parent.bottom
            width: parent.width - x
            height: 0.5
            color: Theme.separator
        }
    }
}
