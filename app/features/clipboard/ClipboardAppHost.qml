import QtQuick
import Tavlimo

// Holds the application's content whatever tab is shown: the clipboard security banner above
// it while a notice waits, the status-bar menu's clipboard labels and actions.
Item {
    id: host
    objectName: "clipboardAppHost"
    required property MyAppState appState
    default property alias content: contentArea.data
    implicitWidth: 393
    implicitHeight: 852

    ClipboardAppHostState {
        id: hostState
        objectName: "clipboardAppHostState"
        services: host.appState.screens
        texts: host.AppLocalizations.texts
        onOpenRequested: host.appState.openClipboard()
    }
    Component.onCompleted: hostState.mount()
    Component.onDestruction: hostState.unmount()

    ClipboardSecurityBanner {
        id: banner
        width: parent.width
        services: host.appState.screens
    }
    Item {
        id: contentArea
        anchors.top: banner.bottom
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
