import QtQuick
import QtQuick.Controls
import Tavlimo

// Changes the address of the clipboard sync service.
ClipboardPage {
    id: screen
    objectName: "clipboardOriginScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.clipboardServerTitle
    maxWidth: 560

    function close() {
        const stack = screen.enclosingStack()
        if (stack && stack.currentItem === screen)
            stack.pop()
    }

    ClipboardOriginState {
        id: originState
        objectName: "clipboardOriginState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onChangeConfirmationRequested: changeConfirmation.open()
        onCloseRequested: screen.close()
    }
    Component.onCompleted: originState.mount()
    Component.onDestruction: originState.unmount()

    ClipboardCard {
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardServerHelp
            font.pixelSize: 14
            color: Theme.label
        }
        TextField {
            objectName: "originField"
            width: parent.width
            text: originState.input
            placeholderText: AppLocalizations.texts.clipboardServerLabel
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            enabled: !originState.saving
            font.pixelSize: 15
            onTextEdited: originState.input = text
            onAccepted: originState.save()
        }
        Text {
            objectName: "originInvalid"
            visible: originState.invalid
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardServerInvalid
            font.pixelSize: 14
            color: Theme.red
        }
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            running: originState.saving
        }
        ClipboardActionButton {
            objectName: "originSave"
            filled: true
            text: AppLocalizations.texts.clipboardServerSave
            enabled: !originState.saving
            onClicked: originState.save()
        }
    }

    ConfirmationDialog {
        id: changeConfirmation
        objectName: "originChangeConfirmation"
        destructiveIndex: -1
        title: AppLocalizations.texts.clipboardServerChangeTitle
        text: AppLocalizations.texts.clipboardServerChangeBody
        confirmText: AppLocalizations.texts.clipboardServerSave
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => originState.answerChange(yes)
    }
    ClipboardInfo {
        sourceState: originState
    }
}
