import QtQuick
import QtQuick.Controls
import Tavlimo

// One record of the clipboard history: its text (or image placeholder), where it came from and
// when, a copy button while it can be copied; long press or right-click for its actions.
AbstractButton {
    id: tile
    required property string eventId
    required property string recordText
    required property bool isImage
    required property string sourceLine
    required property bool canCopy
    required property bool busy
    property bool last: false

    signal copyRequested(string eventId)
    signal actionsRequested(string eventId)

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
                visible: !tile.isImage
                width: parent.width
                text: tile.recordText
                font.pixelSize: 15
                maximumLineCount: 3
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.label
            }
            Rectangle {
                visible: tile.isImage
                width: Math.min(260, parent.width)
                height: 72
                radius: 8
                color: "#f2f2f7"
                Text {
                    anchors.centerIn: parent
                    text: AppLocalizations.texts.clipboardImage
                    font.pixelSize: 13
                    color: Theme.secondaryLabel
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
