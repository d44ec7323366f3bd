import QtQuick
import QtQuick.Controls
import Tavlimo

// The page of the devices tab: the list of every known device and, beside it in a wide window
// or pushed over it in a narrow one, the chat with the device that was opened.
Item {
    id: screen
    objectName: "deviceListScreen"
    required property ScreenServices services

    signal connectNewDevice()

    implicitWidth: 393
    implicitHeight: 796

    DeviceListState {
        id: devicesState
        objectName: "deviceListState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onNoticeRequested: (text) => Toasts.notice(screen, text)
    }

    Component.onCompleted: devicesState.mount()
    Component.onDestruction: devicesState.unmount()

    AdaptiveMasterDetail {
        anchors.fill: parent
        layoutState: devicesState.layout
        stack: screen.StackView.view
        hostPage: screen
        list: Component {
            DeviceListPage {
                listState: devicesState
            }
        }
        detail: Component {
            TransferScreen {
                services: screen.services
            }
        }
        placeholder: Component {
            ChatPlaceholder {
                listState: devicesState
                onConnectNewDevice: screen.connectNewDevice()
            }
        }
    }

    ConfirmationDialog {
        id: confirmation
        objectName: "rowConfirmation"
        title: devicesState.confirmationTitle
        text: devicesState.confirmationText
        confirmText: devicesState.confirmationAction
        cancelText: AppLocalizations.texts.cancel
        cancelIsDefault: devicesState.cancelIsDefault
        onAnswered: (yes) => devicesState.answerConfirmation(yes)
    }

    Connections {
        target: devicesState
        function onConfirmationChanged() {
            if (devicesState.confirming && !confirmation.opened)
                confirmation.open()
        }
    }
}
