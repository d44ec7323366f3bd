// Not bound: each row's Loader creates a bubble component declared in the delegate, which Qt 6.4
// refuses for bound components ("Cannot instantiate bound component outside its creation context").
import QtQuick
import QtQuick.Controls
import Tavlimo

// The conversation with one device: its messages and transfers from the bottom up, the input
// bar floating at the bottom, the new-messages pill and, while files are dragged over, the drop
// layer. The device list shows it beside the list or as a page of its own.
NavigationPage {
    id: page
    required property ScreenServices services
    property string entryId
    property bool embedded: false

    objectName: "transferScreen_" + entryId
    title: chat.title
    showBack: !embedded
    navigationBar.subtitle: chat.subtitle
    navigationBar.subtitleColor: chat.subtitleIsOnline ? Theme.green : Theme.grey
    navigationBar.titleAccessory: [
        IconButton {
            objectName: "encryptionMark"
            visible: chat.encrypted
            width: 24
            height: 24
            iconName: "lock_shield"
            iconSize: 16
            tint: Theme.green
            onClicked: encryptionDialog.open()
        }
    ]

    TransferScreenState {
        id: chat
        objectName: "transferScreenState"
        services: page.services
        texts: page.AppLocalizations.texts
        receiverId: page.entryId
        onAlertRequested: (title, message) => page.showAlert(title, message)
        onFocusInputRequested: inputBar.field.forceActiveFocus()
        onToastRequested: (text) => Toasts.clipboardToast(list, text)
    }

    Component.onCompleted: chat.mount()
    Component.onDestruction: chat.unmount()

    function showAlert(title, message) {
        alert.title = title
        alert.text = message
        alert.open()
    }

    Connections {
        target: chat.scroll
        function onScrollToNewestRequested() { list.scrollToNewest() }
        function onReleaseInputFocus() { inputBar.field.focus = false }
    }
    Connections {
        target: chat.fileActions
        function onAlertRequested(title, message) { page.showAlert(title, message) }
        function onImagePreviewRequested(path) {
            imagePreview.path = path
            imagePreview.source = chat.fileActions.urlOf(path)
            imagePreview.open()
        }
        function onVideoPreviewRequested(path) {
            videoCard.path = path
            videoCard.fileName = chat.fileActions.fileNameOf(path)
            videoCard.open()
        }
        function onFileInfoRequested(info) {
            fileInfo.info = info
            fileInfo.open()
        }
    }

    Item {
        id: body
        objectName: "chatBody"
        anchors.fill: parent

        Rectangle {
            id: messageArea
            objectName: "messageArea"
            width: parent.width
            height: parent.height - 80
            color: "#f2f2f7"

            ListView {
                id: list
                objectName: "chatList"
                readonly property real maxContentY: originY + contentHeight + bottomMargin - height
                readonly property real offsetFromNewest: Math.max(0, maxContentY - contentY)

                anchors.fill: parent
                visible: !chat.loading && !chat.empty
                verticalLayoutDirection: ListView.BottomToTop
                topMargin: 12
                bottomMargin: 12
                boundsBehavior: Flickable.DragAndOvershootBounds
                model: chat.messages
                onOffsetFromNewestChanged: chat.scroll.scrolled(offsetFromNewest)

                function scrollToNewest() {
                    toNewest.from = contentY
                    toNewest.to = maxContentY
                    toNewest.restart()
                }
                NumberAnimation {
                    id: toNewest
                    target: list
                    property: "contentY"
                    duration: 300
                    easing.type: Easing.OutCubic
                }

                delegate: Column {
                    id: row
                    required property int index
                    required property string messageId
                    required property bool isPeer
                    required property bool isFile
                    required property string content
                    required property string timeLabel
                    required property bool failed
                    required property string fileName
                    required property string filePath
                    required property real transferProgress
                    required property var prepareProgress
                    required property string fileStatus
                    required property bool isImage
                    required property bool isVideo
                    required property var transferSpeed
                    required property var remainingTime
                    required property bool canOpen
                    required property bool canCancel

                    objectName: "chatRow_" + messageId
                    width: list.width

                    Loader {
                        width: parent.width
                        sourceComponent: row.isFile ? fileBubble : textBubble
                    }
                    Text {
                        objectName: "timeLabel"
                        x: row.isPeer ? 12 : parent.width - width - 12
                        text: row.timeLabel
                        font.pixelSize: 11
                        color: Theme.grey
                    }

                    Component {
                        id: textBubble
                        ChatMessageBubble {
                            text: row.content
                            isPeer: row.isPeer
                            failed: row.failed
                            areaWidth: list.width
                            onMenuRequested: (text) => {
                                textMenu.text = text
                                textMenu.open()
                            }
                        }
                    }
                    Component {
                        id: fileBubble
                        FileBubble {
                            services: page.services
                            fileName: row.fileName
                            filePath: row.filePath
                            isPeer: row.isPeer
                            transferProgress: row.transferProgress
                            prepareProgress: row.prepareProgress
                            status: row.fileStatus
                            canOpen: row.canOpen
                            canCancel: row.canCancel
                            isImage: row.isImage
                            isVideo: row.isVideo
                            transferSpeed: row.transferSpeed
                            remainingTime: row.remainingTime
                            areaWidth: list.width
                            onOpenRequested: chat.fileActions.openFile(row.filePath, row.fileName)
                            onCancelRequested: chat.cancelFile(row.messageId)
                            onMenuRequested: {
                                fileMenu.path = row.filePath
                                fileMenu.open()
                            }
                        }
                    }
                }
            }

            Column {
                objectName: "chatLoading"
                visible: chat.loading
                anchors.centerIn: parent
                spacing: 12
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    diameter: 28
                }
                Text {
                    text: AppLocalizations.texts.loadingMessages
                    font.pixelSize: 15
                    color: Theme.secondaryLabel
                }
            }

            Column {
                objectName: "chatEmpty"
                visible: !chat.loading && chat.empty
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 8
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "chat_bubbles"
                    size: 56
                    width: size
                    height: size
                    color: Theme.grey
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: AppLocalizations.texts.noHistoryMessages
                    font.pixelSize: 17
                    color: Theme.secondaryLabel
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: AppLocalizations.texts.sendMessageHint
                    font.pixelSize: 13
                    color: Theme.secondaryLabel
                }
            }

            // Presses and moves in the message area may take the focus from the input. The
            // handler sits over the list and only watches, so the list and bubbles still get
            // every press.
            Item {
                anchors.fill: parent
                z: 10
                PointHandler {
                    property real lastY: 0
                    target: null
                    onActiveChanged: {
                        if (!active)
                            return
                        lastY = point.scenePosition.y
                        chat.scroll.pointerPressed(point.scenePosition.y, page.Window.height)
                    }
                    onPointChanged: {
                        if (!active)
                            return
                        chat.scroll.pointerMoved(point.scenePosition.y - lastY)
                        lastY = point.scenePosition.y
                    }
                }
            }
        }

        ChatInputBar {
            id: inputBar
            anchors.bottom: parent.bottom
            width: parent.width
            onSendRequested: (text) => chat.sendText(text)
            onPhotoRequested: chat.pickAndSendMedia()
            onFileRequested: chat.pickAndSendFile()
            onInputFocusChanged: (focused) => chat.scroll.inputFocusChanged(focused)
        }

        NewMessagesPill {
            visible: chat.scroll.showsPill
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 100
            count: chat.scroll.newMessageCount
            onClicked: chat.scroll.pillTapped()
        }

        DropArea {
            objectName: "chatDropArea"
            anchors.fill: parent
            onEntered: (drag) => chat.dragHover = drag.hasUrls
            onExited: chat.dragHover = false
            onDropped: (drop) => {
                chat.dragHover = false
                if (drop.hasUrls)
                    chat.handleDroppedFiles(drop.urls)
            }
        }

        DropFilesOverlay {
            anchors.fill: parent
            visible: chat.dragHover
        }
    }

    ActionSheet {
        id: textMenu
        property string text
        objectName: "textBubbleMenu"
        actions: [{ text: AppLocalizations.texts.copyMessage }]
        cancelText: AppLocalizations.texts.cancel
        onTriggered: chat.copyText(text)
    }

    // The menu of a completed file in the chat: its bubble's and its preview's.
    ActionSheet {
        id: fileMenu
        property string path
        objectName: "fileBubbleMenu"
        title: chat.fileActions.fileNameOf(path)
        actions: [
            { text: AppLocalizations.texts.save, icon: "tray_arrow_down" },
            { text: AppLocalizations.texts.exportFile, icon: "share" },
            { text: AppLocalizations.texts.open, icon: "share" }
        ]
        cancelText: AppLocalizations.texts.close
        onTriggered: (index) => {
            if (index === 0)
                chat.fileActions.saveFile(path)
            else if (index === 1)
                chat.fileActions.exportFile(path)
            else
                chat.fileActions.openWithDefaultApp(path)
        }
    }

    ActionSheet {
        id: previewMenu
        property string path
        objectName: "imagePreviewMenu"
        title: chat.fileActions.fileNameOf(path)
        actions: [
            { text: AppLocalizations.texts.save },
            { text: AppLocalizations.texts.exportFile },
            { text: AppLocalizations.texts.open }
        ]
        cancelText: AppLocalizations.texts.close
        onTriggered: (index) => {
            if (index === 0)
                chat.fileActions.saveMedia(path)
            else if (index === 1)
                chat.fileActions.exportFile(path)
            else
                chat.fileActions.openWithDefaultApp(path)
        }
    }

    ChatImagePreview {
        id: imagePreview
        onSaveRequested: (path) => chat.fileActions.saveImage(path)
        onExportRequested: (path) => chat.fileActions.exportFile(path)
        onMenuRequested: (path) => {
            previewMenu.path = path
            previewMenu.open()
        }
    }

    ChatVideoCard {
        id: videoCard
        onSaveRequested: (path) => chat.fileActions.saveVideo(path)
        onOpenRequested: (path) => chat.fileActions.openWithDefaultApp(path)
        onExportRequested: (path) => chat.fileActions.exportFile(path)
    }

    ChatFileInfoDialog {
        id: fileInfo
        onOpenRequested: (path) => chat.fileActions.openWithDefaultApp(path)
        onExportRequested: (path) => chat.fileActions.exportFile(path)
    }

    AlertDialog {
        id: encryptionDialog
        objectName: "encryptionDialog"
        titleIcon: "lock_shield"
        title: AppLocalizations.texts.endToEndEncryption
        text: AppLocalizations.texts.encryptionEnabled
        actions: [AppLocalizations.texts.ok]
        boldIndex: 0
    }

    AlertDialog {
        id: alert
        objectName: "chatAlert"
        actions: [AppLocalizations.texts.ok]
        boldIndex: 0
    }
}
