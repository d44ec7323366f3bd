import QtQuick
import QtQuick.Controls
import Tavlimo

// Account deletion: the warning, a six-digit code e-mailed to the account's address, and the
// confirmed deletion, which signs out and returns to the first page.
AccountPage {
    id: screen
    objectName: "accountDeleteScreen"

    title: AppLocalizations.texts.accountDelete

    AccountDeleteState {
        id: deleteState
        objectName: "accountDeleteState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onToastRequested: (text) => Toasts.notice(screen, text)
        onReturnToFirstPage: screen.returnToFirstPage()
    }

    AccountCard {
        Column {
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            topPadding: 16
            bottomPadding: 16
            spacing: 8
            Row {
                id: warningRow
                width: parent.width
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "warning_triangle"
                    size: 20
                    width: size
                    height: size
                    color: Theme.red
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: warningRow.width - 28
                    wrapMode: Text.Wrap
                    text: AppLocalizations.texts.accountDeleteWarningTitle
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.red
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.accountDeleteWarningBody
                font.pixelSize: 14
                color: Theme.secondaryLabel
            }
        }
    }

    AccountCard {
        Text {
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            topPadding: 12
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.accountDeleteCodeHint(deleteState.email)
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
        AccountField {
            objectName: "codeField"
            last: true
            text: deleteState.code
            placeholder: AppLocalizations.texts.accountVerificationCodePlaceholder
            hints: Qt.ImhDigitsOnly
            maximumLength: 6
            readOnly: deleteState.deleting
            onEdited: (text) => deleteState.code = text
            SendCodeButton {
                label: deleteState.sendCodeLabel
                sending: deleteState.sending
                usable: deleteState.canSendCode
                spinnerDiameter: 16
                onActivated: deleteState.sendCode()
            }
        }
    }

    AccountErrorLine {
        message: deleteState.errorText
    }

    AbstractButton {
        id: deleteButton
        objectName: "deleteButton"
        width: parent.width
        implicitHeight: 50
        enabled: deleteState.canDelete
        opacity: deleteState.deleting || enabled ? (down ? 0.8 : 1) : 0.4
        background: Rectangle {
            radius: 10
            color: Theme.red
        }
        contentItem: Item {
            Text {
                visible: !deleteState.deleting
                anchors.centerIn: parent
                text: AppLocalizations.texts.accountDeleteConfirmButton
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
            Spinner {
                anchors.centerIn: parent
                running: deleteState.deleting
                tint: "#ffffff"
            }
        }
        onClicked: {
            screen.forceActiveFocus()
            confirmation.open()
        }
    }

    ConfirmationDialog {
        id: confirmation
        objectName: "deleteConfirmation"
        title: AppLocalizations.texts.accountDeleteConfirmTitle
        text: AppLocalizations.texts.accountDeleteConfirmMessage
        confirmText: AppLocalizations.texts.accountDeleteConfirmButton
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => {
            if (yes)
                deleteState.deleteAccount()
        }
    }
}
