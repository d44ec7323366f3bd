import QtQuick
import Tavlimo

// Shown while the desktop asks the user before each clipboard read: how to let this
// application read it without asking, by the system's prompt or in the privacy settings.
ClipboardCard {
    id: card
    objectName: "clipboardReadAccessCard"
    required property ScreenServices services
    // Shown or hidden by the page that holds it; it follows the controller only while shown.
    property bool shown: true
    visible: shown

    ClipboardReadAccessCardState {
        id: accessState
        objectName: "clipboardReadAccessState"
        services: card.services
        texts: card.AppLocalizations.texts
    }
    onShownChanged: shown ? accessState.mount() : accessState.unmount()
    Component.onCompleted: {
        if (shown)
            accessState.mount()
    }
    Component.onDestruction: accessState.unmount()

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.clipboardReadAccessTitle
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.label
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.clipboardReadAccessIntro
        font.pixelSize: 14
        color: Theme.label
    }
    ClipboardActionButton {
        objectName: "readAccessRequest"
        text: AppLocalizations.texts.clipboardReadAccessRequest
        enabled: accessState.canRequest
        onClicked: accessState.requestAccess()
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.clipboardReadAccessHelp
        font.pixelSize: 14
        color: Theme.label
    }
    ClipboardActionButton {
        objectName: "readAccessSettings"
        text: AppLocalizations.texts.clipboardReadAccessSettings
        enabled: !accessState.blocked
        onClicked: accessState.openSettings()
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.clipboardReadAccessPath
        font.pixelSize: 12
        color: Theme.secondaryLabel
    }
    ClipboardInfo {
        sourceState: accessState
    }
}
