import QtQuick
import Tavlimo

// Hands the root view's state (and with it the locale change) to the home screen.
Item {
    id: wrapper
    required property MyAppState appState
    implicitWidth: 393
    implicitHeight: 852

    HomeScreen {
        anchors.fill: parent
        appState: wrapper.appState
    }
}
