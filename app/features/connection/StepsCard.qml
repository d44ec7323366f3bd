import QtQuick
import Tavlimo

// How to connect: the two steps and the hotspot help that opens below them.
Card {
    id: card
    required property ConnectionScreenState connection

    objectName: "stepsCard"

    Column {
        width: parent.width
        spacing: 10

        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "1. " + AppLocalizations.texts.connectStep1
            font.pixelSize: 15
            color: Theme.label
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "2. " + AppLocalizations.texts.connectStep2
            font.pixelSize: 15
            color: Theme.label
        }
        TextButton {
            objectName: "hotspotToggle"
            alignLeft: true
            text: AppLocalizations.texts.connectHotspotTitle
            fontSize: 14
            iconName: card.connection.hotspotHelpOpen ? "chevron_up" : "chevron_down"
            iconSize: 14
            iconAfter: true
            onClicked: card.connection.toggleHotspotHelp()
        }
        Text {
            objectName: "hotspotHelp"
            visible: card.connection.hotspotHelpOpen
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.connectHotspotHelp
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
    }
}
