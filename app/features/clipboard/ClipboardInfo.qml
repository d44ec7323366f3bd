import QtQuick
import Tavlimo

// The one-button alert of a clipboard screen, shown whenever its state asks for one.
AlertDialog {
    id: info
    objectName: "clipboardInfo"
    property var sourceState

    actions: [AppLocalizations.texts.done]

    Connections {
        target: info.sourceState
        function onInfoRequested(title, message) {
            info.title = title
            info.text = message
            info.open()
        }
    }
}
