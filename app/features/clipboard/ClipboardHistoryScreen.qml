import QtQuick
import QtQuick.Controls
import Tavlimo

// The whole clipboard history, newest first, with its refresh.
NavigationPage {
    id: screen
    objectName: "clipboardHistoryScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.clipboardHistoryTitle

    ClipboardHistoryState {
        id: historyState
        objectName: "clipboardHistoryState"
        services: screen.services
        texts: screen.AppLocalizations.texts
    }
    Component.onCompleted: historyState.mount()
    Component.onDestruction: historyState.unmount()

    // In the bar's trailing row, so a long title is cut before it.
    navigationBar.trailing: [
        TextButton {
            objectName: "historyRefresh"
            text: AppLocalizations.texts.refresh
            fontSize: 17
            enabled: historyState.canRefresh
            onClicked: historyState.refresh()
        }
    ]

    Text {
        objectName: "historyMessage"
        visible: historyState.message !== ""
        anchors.centerIn: parent
        width: parent.width - 64
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: historyState.message
        font.pixelSize: 15
        color: Theme.secondaryLabel
    }

    ListView {
        id: list
        objectName: "historyList"
        visible: historyState.message === ""
        anchors.fill: parent
        anchors.topMargin: 16
        model: historyState.records
        delegate: Item {
            id: row
            required property int index
            required property string eventId
            required property string recordText
            required property bool isImage
            required property string sourceLine
            width: list.width
            height: tile.implicitHeight
            Rectangle {
                x: (list.width - width) / 2
                width: Math.min(600, list.width - 32)
                height: parent.height
                color: Theme.cardBackground
                radius: row.index === 0 || row.index === list.count - 1 ? 10 : 0
                ClipboardRecordTile {
                    id: tile
                    width: parent.width
                    eventId: row.eventId
                    recordText: row.recordText
                    isImage: row.isImage
                    sourceLine: row.sourceLine
                    canCopy: historyState.canCopy
                    busy: historyState.busy
                    last: row.index === list.count - 1
                    onCopyRequested: (id) => historyState.copyRecord(id)
                    onActionsRequested: (id) => recordActions.show(id)
                    services: screen.services
                    onImageOpenRequested: (id) => {
                        const stack = screen.enclosingStack()
                        if (stack)
                            stack.push(Qt.resolvedUrl("ClipboardImageViewer.qml"), { services: screen.services, eventId: id })
                    }
                }
            }
        }
        footer: Text {
            x: (list.width - width) / 2
            width: Math.min(600, list.width - 32)
            topPadding: 8
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.clipboardTapToCopy + " " + AppLocalizations.texts.clipboardOrderHelp
            font.pixelSize: 12
            color: Theme.secondaryLabel
        }
    }

    ClipboardRecordActions {
        id: recordActions
        recordsState: historyState
    }
}
