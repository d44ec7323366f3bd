import QtQuick
import Tavlimo

// A completed video: it is not played here; the card offers to close, to save a copy (the card
// stays), to open it with the desktop's player or to export it (the default).
AlertDialog {
    id: card
    property string path
    property string fileName

    signal saveRequested(string path)
    signal openRequested(string path)
    signal exportRequested(string path)

    objectName: "chatVideoCard"
    title: AppLocalizations.texts.video
    actions: [AppLocalizations.texts.close, AppLocalizations.texts.download, AppLocalizations.texts.open,
        AppLocalizations.texts.exportFile]
    boldIndex: 3
    stayOpenIndex: 1

    onActionTriggered: (index) => {
        if (index === 1)
            saveRequested(path)
        else if (index === 2)
            openRequested(path)
        else if (index === 3)
            exportRequested(path)
    }

    Column {
        width: parent.width
        spacing: 6
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "video_camera"
            size: 48
            width: size
            height: size
            color: Theme.blue
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            text: card.fileName
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.label
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clickButtonsBelowToOpenOrShare
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
    }
}
