import QtQuick
import Tavlimo

// The privacy-policy link in the accent colour.
Text {
    id: link
    signal activated()

    objectName: "privacyLink"
    text: AppLocalizations.texts.privacyPolicy
    font.pixelSize: 13
    color: Theme.tint

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}
