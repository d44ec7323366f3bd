import QtQuick
import QtQuick.Controls
import Tavlimo

// The devices that connect without a code, newest trust first. A card swiped away asks before
// its trust goes; the bar's button removes every trust, once confirmed.
NavigationPage {
    id: screen
    objectName: "trustedDevicesScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.trustedDevices

    TrustedDevicesScreenState {
        id: trustState
        objectName: "trustedDevicesState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onNoticeRequested: (text) => Toasts.notice(screen, text)
        onAlertRequested: (title, text, button) => alert.show(title, text, button)
        onRemovalCancelled: (deviceId) => list.closeSwipe(deviceId)
    }

    Component.onCompleted: trustState.mount()
    Component.onDestruction: trustState.unmount()

    // In the bar's trailing row, so that the title makes room for it.
    navigationBar.trailing: [
        TextButton {
            objectName: "removeAllButton"
            visible: !trustState.empty
            text: AppLocalizations.texts.trustedDeviceRemoveAll
            tint: Theme.red
            onClicked: trustState.requestRemoveAll()
        }
    ]

    ReadableSafeArea {
        anchors.fill: parent
        // It fills the page: its height never follows the list inside it.
        implicitHeight: 0

        Column {
            objectName: "trustedDevicesEmpty"
            visible: trustState.empty
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "lock_shield"
                size: 80
                width: size
                height: size
                color: "#c7c7cc"
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppLocalizations.texts.trustedDevicesEmptyTitle
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.label
            }
            Text {
                x: 40
                width: parent.width - 80
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.trustedDevicesEmptyHint
                font.pixelSize: 15
                color: Theme.grey
            }
        }

        ListView {
            id: list
            objectName: "trustedDevicesList"
            visible: !trustState.empty
            anchors.fill: parent
            spacing: 10
            model: trustState.devices
            boundsBehavior: Flickable.StopAtBounds

            function closeSwipe(deviceId) {
                for (let row = 0; row < list.count; ++row) {
                    const card = list.itemAtIndex(row)
                    if (card && card.deviceId === deviceId)
                        card.closeSwipe()
                }
            }

            header: Text {
                x: Theme.margin * 2
                width: list.width - 4 * Theme.margin
                topPadding: 12
                bottomPadding: 10
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.trustedDevicesHint
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
            footer: Item { width: 1; height: 20 }

            delegate: TrustedDeviceCard {
                x: Theme.margin
                width: list.width - 2 * Theme.margin
                onRemoveRequested: (deviceId) => trustState.requestRemove(deviceId)
                onRepairExplained: trustState.explainNeedsRepair()
            }
        }
    }

    ConfirmationDialog {
        id: confirmation
        objectName: "trustConfirmation"
        title: trustState.confirmationTitle
        text: trustState.confirmationText
        confirmText: trustState.confirmationAction
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => trustState.answerConfirmation(yes)
    }

    Connections {
        target: trustState
        function onConfirmationChanged() {
            if (trustState.confirming && !confirmation.opened)
                confirmation.open()
        }
    }

    AlertDialog {
        id: alert
        objectName: "trustAlert"
        boldIndex: 0
        function show(title, text, button) {
            alert.title = title
            alert.text = text
            alert.actions = [button]
            alert.open()
        }
    }
}
