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
                HomeScreenWrapper {
                    width: parent.width
                    height: parent.height
                    appState: root.appState
                }
            }
        }
    }

    OverlayLayer {
        objectName: "overlayLayer"
        anchors.fill: parent
        services: root.appState.screens
    }
}
