import QtQuick
import QtQuick.Controls
import Tavlimo

// The page of the connection tab: the server's state with its restart, and while it runs the
// address to open on another device, as a QR code and as text, with the steps to connect and
// the other local addresses.
NavigationPage {
    id: screen
    objectName: "connectionScreen"
    required property ScreenServices services
    readonly property bool twoColumns: connectionState.usesTwoColumns(content.contentWidth)
    readonly property real cardPadding: twoColumns ? 20 : 16

    title: AppLocalizations.texts.connectionInfoTitle
    largeTitle: true

    ConnectionScreenState {
        id: connectionState
        objectName: "connectionState"
        services: screen.services
        texts: screen.AppLocalizations.texts
    }

    Component.onCompleted: connectionState.mount()
    Component.onDestruction: connectionState.unmount()

    Flickable {
        id: scroller
        objectName: "connectionScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 32
        boundsBehavior: Flickable.DragAndOvershootBounds

        ReadableSafeArea {
            id: content
            x: 0
            y: 8
            width: scroller.width
            maxWidth: 900

            Column {
                x: Theme.margin
                width: content.contentWidth - 2 * Theme.margin
                spacing: 16

                ServerStatusCard {
                    width: parent.width
                    connection: connectionState
                }

                Grid {
                    id: runningCards
                    visible: connectionState.running
                    width: parent.width
                    columns: screen.twoColumns ? 2 : 1
                    columnSpacing: 24
                    rowSpacing: 16
                    readonly property real columnWidth: screen.twoColumns ? (width - columnSpacing) / 2 : width

                    QrCard {
                        width: runningCards.columnWidth
                        padding: screen.cardPadding
                        connection: connectionState
                    }
                    Column {
                        width: runningCards.columnWidth
                        spacing: 16
                        StepsCard {
                            width: parent.width
                            padding: screen.cardPadding
                            connection: connectionState
                        }
                        OtherAddressesCard {
                            visible: connectionState.otherAddresses.length > 0
                            width: parent.width
                            padding: screen.cardPadding
                            connection: connectionState
                        }
                    }
                }

                ServerStateCard {
                    visible: !connectionState.running
                    width: parent.width
                    padding: screen.cardPadding
                    connection: connectionState
                }
            }
        }
    }

    ModalPopup {
        id: copiedNotice
        objectName: "copiedNotice"
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        padding: 20
        background: Rectangle {
            radius: 14
            color: "#ffffff"
        }
        contentItem: Column {
            spacing: 10
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "check_circle"
                size: 44
                width: size
                height: size
                color: Theme.green
            }
            Text {
                text: AppLocalizations.texts.addressCopied
                font.pixelSize: 15
                color: Theme.label
            }
        }
        onClosed: connectionState.dismissCopiedNotice()
    }

    AlertDialog {
        id: errorDialog
        objectName: "connectionErrorDialog"
        title: AppLocalizations.texts.error
        text: connectionState.errorDialogText
        actions: [AppLocalizations.texts.ok]
        boldIndex: 0
        onClosed: connectionState.dismissErrorDialog()
    }

    Connections {
        target: connectionState
        function onChanged() {
            if (connectionState.copiedNoticeOpen && !copiedNotice.opened)
                copiedNotice.open()
            else if (!connectionState.copiedNoticeOpen && copiedNotice.opened)
                copiedNotice.close()
            if (connectionState.errorDialogText !== "" && !errorDialog.opened)
                errorDialog.open()
        }
    }
}
