import QtQuick
import QtQuick.Controls
import Tavlimo

// The account page: the account's e-mail and id, auto-connect, sign-out, the maker's apps
// and the way to deletion.
AccountPage {
    id: screen
    objectName: "accountScreen"

    title: AppLocalizations.texts.accountTitle
    spacing: 8

    AccountScreenState {
        id: accountState
        objectName: "accountScreenState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onToastRequested: (text) => Toasts.notice(screen, text)
        onReturnToFirstPage: screen.returnToFirstPage()
    }
    Component.onCompleted: accountState.mount()

    InsetSection {
        x: -Theme.margin
        width: parent.width + 2 * Theme.margin
        header: AppLocalizations.texts.accountInfoSection
        InsetRow {
            objectName: "emailRow"
            title: AppLocalizations.texts.email
            detail: accountState.email
            enabled: false
        }
        InsetRow {
            objectName: "accountIdRow"
            title: AppLocalizations.texts.accountIdLabel
            detail: accountState.shownAccountId
            last: true
            onClicked: accountState.copyAccountId()
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "copy"
                size: 16
                width: size
                height: size
                color: Theme.secondaryLabel
            }
        }
    }

    InsetSection {
        x: -Theme.margin
        width: parent.width + 2 * Theme.margin
        footer: AppLocalizations.texts.accountAutoConnectDesc
        InsetRow {
            title: AppLocalizations.texts.accountAutoConnect
            last: true
            Switch {
                objectName: "autoConnectSwitch"
                anchors.verticalCenter: parent.verticalCenter
                checked: accountState.autoConnect
                enabled: accountState.autoConnectLoaded
                onToggled: accountState.setAutoConnect(checked)
            }
        }
    }

    Item { width: 1; height: 8 }

    AbstractButton {
        id: signOutRow
        objectName: "signOutRow"
        width: parent.width
        implicitHeight: 48
        enabled: !accountState.busy
        background: Rectangle {
            radius: Theme.cornerRadius
            color: signOutRow.down ? Theme.pressed : Theme.cardBackground
        }
        contentItem: Item {
            Text {
                visible: !accountState.busy
                anchors.centerIn: parent
                text: AppLocalizations.texts.accountSignOut
                font.pixelSize: Theme.bodySize
                color: Theme.red
            }
            Spinner {
                anchors.centerIn: parent
                running: accountState.busy
            }
        }
        onClicked: signOutSheet.open()
    }

    Item { width: 1; height: 8 }

    OrvantaAppsSection {
        x: -Theme.margin
        width: parent.width + 2 * Theme.margin
        services: screen.services
        currentAppId: "tavlimo"
        position: "account_page"
    }

    TextButton {
        objectName: "deleteAccountRow"
        anchors.horizontalCenter: parent.horizontalCenter
        text: AppLocalizations.texts.accountDelete
        tint: Theme.secondaryLabel
        fontSize: 15
        enabled: !accountState.busy
        onClicked: screen.open("AccountDeleteScreen.qml")
    }

    ActionSheet {
        id: signOutSheet
        objectName: "signOutSheet"
        title: AppLocalizations.texts.accountSignOutConfirmTitle
        message: AppLocalizations.texts.accountSignOutConfirmMessage
        actions: [{ text: AppLocalizations.texts.accountSignOut, destructive: true }]
        cancelText: AppLocalizations.texts.cancel
        onTriggered: (index) => {
            if (index === 0)
                accountState.signOut()
        }
    }
}
