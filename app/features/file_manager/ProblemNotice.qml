import QtQuick
import Tavlimo

// What a preview shows in place of the file it cannot show: a red warning, the reason and a
// button that opens the file with another application.
Column {
    id: notice
    property string text

    signal openRequested()

    spacing: 12
    Icon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "warning_triangle"
        size: 56
        width: size
        height: size
        color: Theme.red
    }
    Text {
        objectName: "problemText"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: notice.text
        font.pixelSize: 15
        color: Theme.label
    }
    FilledButton {
        objectName: "problemOpen"
        anchors.horizontalCenter: parent.horizontalCenter
        text: AppLocalizations.texts.openWithExternalApp
        onClicked: notice.openRequested()
    }
}
