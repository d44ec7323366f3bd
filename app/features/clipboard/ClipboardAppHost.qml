import QtQuick
import Tavlimo

// Hosts the application's content; the clipboard security banner will sit above it.
Item {
    id: host
    objectName: "clipboardAppHost"
    required property MyAppState appState
    default property alias content: contentArea.data
    implicitWidth: 393
    implicitHeight: 852

    Item {
        id: contentArea
        anchors.fill: parent
    }
}
