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
            HomeScreenWrapper {
                width: parent.width
                height: parent.height
                appState: root.appState
            }
        }
    }
}
