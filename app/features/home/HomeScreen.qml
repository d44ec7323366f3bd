import QtQuick
import QtQuick.Controls
import Tavlimo

// The home shell. Its tabs arrive with the main screens; for now it shows the empty home.
Item {
    id: home
    objectName: "homeScreen"
    required property MyAppState appState
    implicitWidth: 393
    implicitHeight: 852

    HomeScreenState {
        id: homeState
        objectName: "homeScreenState"
        mounted: true
    }

    Component.onCompleted: home.appState.attachHome(homeState)
    Component.onDestruction: homeState.mounted = false

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    Label {
        objectName: "homeTitle"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: Theme.margin
        anchors.topMargin: 56
        text: home.appState.title
        font.pixelSize: Theme.largeTitleSize
        font.weight: Font.Bold
        color: Theme.label
    }
}
