import QtQuick
import QtQuick.Controls
import Tavlimo

// Sends a text or one PNG image by hand, to the other devices' histories.
ClipboardPage {
    id: screen
    objectName: "clipboardManualSendScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.clipboardManualSend
    maxWidth: 560

    function close() {
        const stack = screen.enclosingStack()
        if (stack && stack.currentItem === screen)
            stack.pop()
    }

    ClipboardManualSendState {
        id: sendState
        objectName: "clipboardManualSendState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onSent: queued.open()
        // The state may keep less than was typed (the length limit) or drop it (signed out).
        onChanged: {
            if (textArea.text !== sendState.text)
                textArea.text = sendState.text
        }
    }
    Component.onCompleted: sendState.mount()
    Component.onDestruction: sendState.unmount()

    ClipboardCard {
        objectName: "manualSendSignedOut"
        visible: !sendState.accountBound
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardSignInPrompt
            font.pixelSize: 15
            color: Theme.label
        }
    }

    ClipboardStatusCard {
        visible: sendState.accountBound
        services: screen.services
    }

    ClipboardCard {
        objectName: "manualSendCard"
        visible: sendState.accountBound
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardManualPasteHelp
            font.pixelSize: 14
            color: Theme.label
        }
        Rectangle {
            width: parent.width
            // Five lines; a longer text scrolls inside.
            height: 5 * fontMetrics.lineSpacing + 16
            radius: 8
            color: Theme.groupedBackground
            opacity: sendState.textEditable ? 1 : 0.5
            FontMetrics {
                id: fontMetrics
                font.pixelSize: 15
            }
            ScrollView {
                anchors.fill: parent
                TextArea {
                    id: textArea
                    objectName: "manualSendText"
                    placeholderText: AppLocalizations.texts.clipboardText
                    enabled: sendState.textEditable
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 15
                    background: null
                    onTextChanged: {
                        if (text !== sendState.text)
                            sendState.text = text
                    }
                }
            }
        }
        Text {
            objectName: "manualSendImage"
            visible: sendState.imagePicked
            width: parent.width
            text: AppLocalizations.texts.clipboardImage
            font.pixelSize: 15
            color: Theme.label
        }
        Text {
            objectName: "manualSendTooLarge"
            visible: sendState.tooLarge
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardErrorQuota
            font.pixelSize: 14
            color: Theme.red
        }
        ClipboardActionButton {
            objectName: "manualSendChoose"
            text: AppLocalizations.texts.clipboardChoosePng
            enabled: !sendState.sending
            onClicked: sendState.choosePng()
        }
        ClipboardActionButton {
            objectName: "manualSendCancelImage"
            visible: sendState.imagePicked
            text: AppLocalizations.texts.cancel
            enabled: !sendState.sending
            onClicked: sendState.cancelImage()
        }
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            running: sendState.sending
        }
        ClipboardActionButton {
            objectName: "manualSendSend"
            filled: true
            text: AppLocalizations.texts.clipboardSendAction
            enabled: sendState.canSend
            onClicked: sendState.send()
        }
    }

    AlertDialog {
        id: queued
        objectName: "manualSendQueued"
        title: AppLocalizations.texts.clipboardManualSend
        text: AppLocalizations.texts.clipboardManualQueued
        actions: [AppLocalizations.texts.done]
        onClosed: screen.close()
    }
    ClipboardInfo {
        sourceState: sendState
    }
}
