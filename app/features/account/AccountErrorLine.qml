import QtQuick
import Tavlimo

// The failure under an account form, in red; it fades in and, once cleared, takes no space.
Text {
    id: line
    property string message

    objectName: "accountErrorLine"
    width: parent ? parent.width : 300
    visible: message !== ""
    text: message
    wrapMode: Text.Wrap
    font.pixelSize: 13
    color: Theme.red

    onMessageChanged: {
        if (message !== "")
            fadeIn.restart()
    }
    NumberAnimation {
        id: fadeIn
        target: line
        property: "opacity"
        from: 0
        to: 1
        duration: 150
    }
}
