import QtQuick
import Tavlimo

// What stands in for the address while the server does not run: the state's icon and text,
// a hint for a server that waits for a network, and for a failed server the error details that
// open below.
Card {
    id: card
    required property ConnectionScreenState connection

    objectName: "serverStateCard"

    Column {
        width: parent.width
        spacing: 12
        topPadding: 8
        bottomPadding: 8

        Icon {
            objectName: "stateIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: card.connection.stateIcon
            size: 48
            width: size
            height: size
            color: Theme.stateColor(card.connection.statusColor)
        }
        Text {
            objectName: "stateText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: card.connection.stateText
            font.pixelSize: 17
            color: Theme.label
        }
        Text {
            objectName: "stateHint"
            visible: text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: card.connection.stateHint
            font.pixelSize: 15
            color: Theme.secondaryLabel
        }
        TextButton {
            objectName: "errorDetailsToggle"
            visible: card.connection.failed
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.connection.errorDetailsToggleText
            fontSize: 15
            tint: Theme.blue
            iconName: card.connection.errorDetailsOpen ? "chevron_up" : "chevron_down"
            iconSize: 14
            iconAfter: true
            onClicked: card.connection.toggleErrorDetails()
        }
        Rectangle {
            objectName: "errorDetails"
            visible: card.connection.failed && card.connection.errorDetailsOpen
            width: parent.width
            implicitWidth: 300
            height: Math.max(24, details.implicitHeight + 24)
            radius: 8
            color: Theme.withAlpha(Theme.red, 26)
            border.color: Theme.withAlpha(Theme.red, 77)
            border.width: 1
            Column {
                id: details
                visible: card.connection.lastErrorMessage !== ""
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 4
                Text {
                    width: parent.width
                    text: AppLocalizations.texts.serverErrorDetails
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.red
                }
                Text {
                    objectName: "errorMessage"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: card.connection.lastErrorMessage
                    font.pixelSize: 13
                    color: Theme.label
                }
            }
        }
    }
}
