import QtQuick
import Tavlimo

// The application shell: always light, the clipboard host around the home screen.
Item {
    id: root
    objectName: "myApp"
    required property MyAppState appState
    implicitWidth: 393
    implicitHeight: 852

    ClipboardAppHost {
        anchors.fill: parent
        appState: root.appState

        Column {
            anchors.fill: parent
            EncryptionUnavailableNotice {
                id: encryptionNotice
                width: parent.width
                visible: !root.appState.encryptionAvailable
                text: root.appState.localizations.encryptionUnavailable
            }
            HomeScreenWrapper {
                width: parent.width
                height: parent.height - (encryptionNotice.visible ? encryptionNotice.height : 0)
                appState: root.appState
            }
        }
    }
}
