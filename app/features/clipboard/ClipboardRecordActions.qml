import QtQuick
import QtQuick.Controls
import Tavlimo

// The dialogs of a clipboard screen that lists records: a record's action sheet, the delete
// confirmation, the one-button alert, and the toast after a copy.
Item {
    id: actions
    required property var recordsState
    property string eventId
    property var sheetAnswers: []
    property bool deleteShared: false

    function show(eventId) {
        actions.eventId = eventId
        const list = recordsState.recordActions(eventId)
        sheetAnswers = list.map(entry => entry.answer)
        sheet.actions = list.map(entry => ({ text: entry.text, destructive: entry.destructive }))
        sheet.open()
    }

    Connections {
        target: actions.recordsState
        function onToastRequested(text) { Toasts.clipboardToast(actions.parent, text) }
        function onInfoRequested(title, message) {
            info.title = title
            info.text = message
            info.open()
        }
    }

    ActionSheet {
        id: sheet
        objectName: "recordActionSheet"
        cancelText: AppLocalizations.texts.cancel
        onTriggered: (index) => {
            if (actions.recordsState.busy)
                return
            const answer = actions.sheetAnswers[index]
            if (answer === "copy") {
                actions.recordsState.copyRecord(actions.eventId)
            } else if (answer === "local" || answer === "shared") {
                actions.deleteShared = answer === "shared"
                confirmDelete.open()
            }
        }
    }
    ConfirmationDialog {
        id: confirmDelete
        objectName: "recordDeleteConfirmation"
        title: actions.recordsState.deleteTitle(actions.deleteShared)
        text: actions.recordsState.deleteBody(actions.deleteShared)
        confirmText: title
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => {
            if (yes)
                actions.recordsState.deleteRecord(actions.eventId, actions.deleteShared)
        }
    }
    AlertDialog {
        id: info
        objectName: "clipboardInfo"
        actions: [AppLocalizations.texts.done]
    }
}
