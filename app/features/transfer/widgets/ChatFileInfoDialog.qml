import QtQuick
import Tavlimo

// A completed file that is neither image nor video: its type icon, name, size and type, with
// close, open and export (the default).
AlertDialog {
    id: dialog
    // "name", "size", "icon", "type" and "path", as the chat's file actions give them.
    property var info: ({})

    signal openRequested(string path)
    signal exportRequested(string path)

    objectName: "chatFileInfo"
    title: AppLocalizations.texts.fileType
    actions: [AppLocalizations.texts.close, AppLocalizations.texts.open, AppLocalizations.texts.exportFile]
    boldIndex: 2

    onActionTriggered: (index) => {
        if (index === 1)
            openRequested(info.path)
        else if (index === 2)
            exportRequested(info.path)
    }

    Column {
        width: parent.width
        spacing: 6
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: dialog.info.icon ?? "doc_plain"
            size: 48
            width: size
            height: size
            color: Theme.blue
        }
        Text {
            objectName: "fileInfoName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            text: dialog.info.name ?? ""
            font.pixelSize: 15
            font.weight: Font.Bold
            color: Theme.label
        }
        Text {
            objectName: "fileInfoSize"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: dialog.info.size ?? ""
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
        Text {
            objectName: "fileInfoType"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: dialog.info.type ?? ""
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
    }
}
