import QtQuick
import Tavlimo

// The bar with the server's state: a dot in the state's colour, the state's text and restart.
Rectangle {
    id: card
    required property ConnectionScreenState connection

    objectName: "serverStatusCard"
    implicitWidth: 300
    implicitHeight: 48
    radius: 10
    color: Theme.cardBackground

    Rectangle {
        id: dot
        objectName: "statusDot"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: Theme.stateColor(card.connection.statusColor)
    }
    Text {
        objectName: "statusText"
        anchors.left: dot.right
        anchors.leftMargin: 10
        anchors.right: restart.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: card.connection.statusText
        font.pixelSize: 15
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.label
    }
    TextButton {
        id: restart
        objectName: "restartButton"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: AppLocalizations.texts.restart
        fontSize: 15
        enabled: card.connection.restartEnabled
        onClicked: card.connection.restart()
    }
}
