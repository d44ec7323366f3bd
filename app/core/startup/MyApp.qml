import QtQuick
import Tavlimo

// The application shell: always light; the root navigator holds the clipboard host around the
// home screen, application-wide pages go on it, and toasts lie over everything.
Item {
    id: root
    objectName: "myApp"
    required property MyAppState appState
    implicitWidth: 393
    implicitHeight: 852

    NavigationStack {
        id: rootNavigator
        objectName: "rootNavigator"
        anchors.fill: parent
        onPopped: (pageBelow) => root.appState.navigatorObserver.didPop(pageBelow)

        initialItem: ClipboardAppHost {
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

    AccountSessionPrompt {
        services: root.appState.screens
        navigator: rootNavigator
    }

    OverlayLayer {
        objectName: "overlayLayer"
        anchors.fill: parent
        services: root.appState.screens
    }
}
