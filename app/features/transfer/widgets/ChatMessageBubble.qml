import QtQuick
import Tavlimo

// One text message: on the left in grey for the peer's, on the right in blue for this device's
// own; as wide as its text between 80 and min(0.75 × the message area, 560). A long press or a
// right click asks for its menu. A text that no connection took carries a small failure mark.
Item {
    id: bubble
    property string text
    property bool isPeer: false
    property bool failed: false
    property real areaWidth: 393

    signal menuRequested(string text)

    readonly property real maxBubbleWidth: Math.min(0.75 * areaWidth, 560)

    objectName: "textBubble"
    width: areaWidth
    implicitHeight: body.height + 12

    Item {
        id: body
        objectName: "textBubbleBody"
        y: 6
        x: bubble.isPeer ? 8 : bubble.width - 8 - width
        width: Math.max(80, Math.min(label.implicitWidth + 32, bubble.maxBubbleWidth))
        height: label.height + 20

        BubbleShape {
            anchors.fill: parent
            color: bubble.isPeer ? "#E8E8ED" : "#007AFF"
            tailLeft: bubble.isPeer
        }
        Text {
            id: label
            objectName: "textBubbleText"
            x: 16
            y: 10
            width: parent.width - 32
            text: bubble.text
            wrapMode: Text.Wrap
            font.pixelSize: 15
            lineHeight: 1.3
            color: bubble.isPeer ? "#333333" : "#ffffff"
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressAndHold: bubble.menuRequested(bubble.text)
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    bubble.menuRequested(bubble.text)
            }
        }
    }

    Icon {
        objectName: "textBubbleFailed"
        visible: bubble.failed
        anchors.verticalCenter: body.verticalCenter
        anchors.right: body.left
        anchors.rightMargin: 6
        name: "exclamation_circle"
        size: 18
        width: size
        height: size
        color: Theme.red
    }
}
