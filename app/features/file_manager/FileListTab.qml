pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The files of one side: a toolbar with search and more, the rows with pull-to-refresh, or the
// empty state; and the side's dialogs (search, kind, sort, actions, deletion).
Item {
    id: tab
    required property ScreenServices services
    property bool sent: false
    property bool canConnect: true

    signal connectDevice()
    signal previewRequested(var entry)

    objectName: "fileListTab"

    FileListState {
        id: list
        objectName: "fileListState"
        services: tab.services
        texts: tab.AppLocalizations.texts
        sent: tab.sent
        onLoadFailed: (text) => {
            errorDialog.text = text
            errorDialog.open()
        }
    }

    Component.onCompleted: list.mount()
    Component.onDestruction: list.unmount()

    Spinner {
        objectName: "fileListLoading"
        visible: list.loading
        anchors.centerIn: parent
        diameter: 28
    }

    Flickable {
        objectName: "fileListEmpty"
        visible: !list.loading && list.empty
        anchors.fill: parent
        contentHeight: Math.max(height, emptyColumn.implicitHeight + 40)
        boundsBehavior: Flickable.DragAndOvershootBounds

        Column {
            id: emptyColumn
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 360)
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "document"
                size: 64
                width: size
                height: size
                color: Theme.grey
            }
            Text {
                objectName: "fileEmptyTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: list.emptyTitle
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.label
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: list.emptyHint
                font.pixelSize: 14
                color: Theme.secondaryLabel
            }
            FilledButton {
                objectName: "fileConnectDevice"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, parent.width)
                enabled: tab.canConnect
                text: AppLocalizations.texts.connectDevice
                onClicked: tab.connectDevice()
            }
            TextButton {
                objectName: "fileEmptyRefresh"
                anchors.horizontalCenter: parent.horizontalCenter
                text: AppLocalizations.texts.refresh
                onClicked: list.load()
            }
        }
    }

    Item {
        id: toolbar
        objectName: "fileToolbar"
        visible: !list.loading && !list.empty
        width: parent.width
        height: 44

        TextButton {
            objectName: "fileSearchButton"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "magnifier"
            text: AppLocalizations.texts.search
            onClicked: {
                searchDialog.open()
            }
        }
        IconButton {
            objectName: "fileMoreButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "ellipsis_circle"
            iconSize: 24
            text: AppLocalizations.texts.moreActions
            onClicked: moreMenu.open()
        }
    }

    ListView {
        id: rows
        objectName: "fileRows"
        visible: !list.loading && !list.empty
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: list.files
        // The row's own properties take the roles; declaring the roles again as required
        // properties would shadow them.
        delegate: FileListRow {
            required property int index
            required property var model
            name: model.name
            details: model.details
            kindIcon: model.kindIcon
            kindColor: model.kindColor
            objectName: "fileRow_" + name
            width: rows.width
            onClicked: tab.previewRequested(list.entryAt(index))
            onActionsRequested: {
                actionMenu.row = index
                actionMenu.open()
            }
        }
    }

    PullToRefresh {
        flickable: rows
        onRefreshRequested: list.load()
    }

    FileSearchDialog {
        id: searchDialog
        listState: list
        onKindSelectorRequested: kindMenu.open()
    }

    ActionSheet {
        id: kindMenu
        objectName: "fileKindMenu"
        // Over the search dialog that opens it.
        z: 10
        title: AppLocalizations.texts.fileType
        actions: [AppLocalizations.texts.all].concat(list.kindLabels).map((label) => ({ text: label }))
        cancelText: AppLocalizations.texts.cancel
        onTriggered: (index) => list.selectKind(index - 1)
    }

    ActionSheet {
        id: moreMenu
        objectName: "fileMoreMenu"
        actions: [
            { text: AppLocalizations.texts.sort + ": " + list.sortLabel },
            { text: AppLocalizations.texts.clear, destructive: true }
        ]
        cancelText: AppLocalizations.texts.cancel
        onTriggered: (index) => {
            if (index === 0)
                sortDialog.open()
            else
                deleteAllDialog.open()
        }
    }

    AlertDialog {
        id: sortDialog
        objectName: "fileSortDialog"
        title: AppLocalizations.texts.sortMethod
        actions: [AppLocalizations.texts.name, AppLocalizations.texts.date, AppLocalizations.texts.size,
            AppLocalizations.texts.type]
        boldIndex: list.sortKeys.indexOf(list.sortKey)
        onActionTriggered: (index) => list.chooseSort(list.sortKeys[index])
    }

    ActionSheet {
        id: actionMenu
        property int row: -1
        objectName: "fileActionMenu"
        title: row >= 0 ? list.entryAt(row).name ?? "" : ""
        message: list.actionMenuMessage(row)
        actions: [
            { text: AppLocalizations.texts.preview },
            { text: AppLocalizations.texts.delete, destructive: true }
        ]
        cancelText: AppLocalizations.texts.cancel
        onTriggered: (index) => {
            if (index === 0) {
                tab.previewRequested(list.entryAt(row))
            } else {
                deleteDialog.row = row
                deleteDialog.open()
            }
        }
    }

    ConfirmationDialog {
        id: deleteDialog
        property int row: -1
        objectName: "fileDeleteDialog"
        title: AppLocalizations.texts.confirmDelete
        text: list.deleteText(row)
        cancelText: AppLocalizations.texts.cancel
        confirmText: AppLocalizations.texts.delete
        onAnswered: (yes) => {
            if (yes)
                list.deleteEntry(row)
        }
    }

    ConfirmationDialog {
        id: deleteAllDialog
        objectName: "fileDeleteAllDialog"
        title: AppLocalizations.texts.confirmDelete
        text: list.deleteAllText
        cancelText: AppLocalizations.texts.cancel
        confirmText: AppLocalizations.texts.clear
        onAnswered: (yes) => {
            if (yes)
                list.deleteAll()
        }
    }

    AlertDialog {
        id: errorDialog
        objectName: "fileErrorDialog"
        title: AppLocalizations.texts.error
        actions: [AppLocalizations.texts.ok]
        boldIndex: 0
        onClosed: list.errorDialogClosed()
    }
}
