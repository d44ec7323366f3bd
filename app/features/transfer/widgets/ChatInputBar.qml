import QtQuick
import QtQuick.Controls
import Tavlimo

// The row at the bottom of the chat: a photo button, a file button, the text field (one line,
// growing to two, scrolling beyond) and the send button, on while the field holds anything.
// Enter sends; Shift+Enter breaks the line.
Rectangle {
    id: bar
    property alias field: field

    signal sendRequested(string text)
    signal photoRequested()
    signal fileRequested()
    signal inputFocusChanged(bool focused)

    objectName: "chatInputBar"
    implicitWidth: 393
    implicitHeight: row.height + 16
    color: Theme.systemBackground

    ChatInputBarState {
        id: input
        objectName: "chatInputState"
        text: field.text
        onSendRequested: (text) => bar.sendRequested(text)
        onClearRequested: field.clear()
    }

    Rectangle {
        width: parent.width
        height: 8
        y: -height
        gradient: Gradient {
            GradientStop { position: 0; color: "#00000000" }
            GradientStop { position: 1; color: "#0d000000" }
        }
    }
    Rectangle {
        width: parent.width
        height: 0.5
        color: Theme.separator
    }

    Item {
        id: row
        x: 8
        y: 8
        width: parent.width - 16
        height: Math.max(40, fieldBox.height)

        ActionIconButton {
            id: photo
            objectName: "chatPhotoButton"
            anchors.bottom: parent.bottom
            x: 0
            tint: "#34C759"
            iconName: "photo"
            onClicked: bar.photoRequested()
        }
        ActionIconButton {
            id: file
            objectName: "chatFileButton"
            anchors.bottom: parent.bottom
            x: photo.width + 8
            tint: "#007AFF"
            iconName: "doc_plain"
            onClicked: bar.fileRequested()
        }

        Rectangle {
            id: fieldBox
            x: file.x + file.width + 8
            width: parent.width - x - send.width - 8
            anchors.bottom: parent.bottom
            // While the field is empty the hint shows whole, on two lines where one is too short.
            height: Math.min(Math.max(field.implicitHeight,
                                      hint.visible ? hint.implicitHeight + field.topPadding + field.bottomPadding : 0),
                             field.twoLines)
            radius: 20
            color: "#f0f0f2"

            ScrollView {
                id: scroller
                anchors.fill: parent
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextArea {
                    id: field
                    objectName: "chatInputField"
                    readonly property real twoLines: 2 * fontMetrics.height + topPadding + bottomPadding
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 16
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 9
                    bottomPadding: 9
                    background: null
                    color: Theme.label
                    Accessible.description: hint.text

                    FontMetrics {
                        id: fontMetrics
                        font: field.font
                    }
                    Keys.onPressed: (event) => {
                        event.accepted = input.handleKeyPress(event.key, event.modifiers, event.isAutoRepeat)
                    }
                    onActiveFocusChanged: bar.inputFocusChanged(activeFocus)
                }
            }

            // The field's own placeholder is cut to one line; this one wraps, and takes a smaller
            // size where the hint needs more than the field's one line.
            Text {
                id: hint
                objectName: "chatInputPlaceholder"
                visible: field.length === 0 && field.preeditText === ""
                x: field.leftPadding
                width: parent.width - field.leftPadding - field.rightPadding
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.inputPlaceholderDesktop
                font.pixelSize: oneLine.advanceWidth <= width ? field.font.pixelSize : 12
                color: Theme.secondaryLabel

                TextMetrics {
                    id: oneLine
                    font: field.font
                    text: hint.text
                }
            }
        }

        AbstractButton {
            id: send
            objectName: "chatSendButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 2
            width: 36
            height: 36
            enabled: input.hasText
            background: Rectangle {
                radius: 18
                color: send.enabled ? "#007AFF" : "#e5e5ea"
            }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "arrow_up"
                    size: 20
                    width: size
                    height: size
                    color: send.enabled ? "#ffffff" : Theme.grey
                }
            }
            onClicked: input.submit()
        }
    }
}
