import QtQuick
import QtQuick.Controls
import Tavlimo

// The security notice that waits for the user, above every tab: what happened, when, "got it"
// and, for another device that joined and is still enabled, removing it. It takes no space
// while no notice waits.
Rectangle {
    id: banner
    objectName: "clipboardSecurityBanner"
    required property ScreenServices services

    visible: bannerState.shown
    height: visible ? column.implicitHeight + 24 : 0
    // The system orange at 12 % over the background.
    color: Qt.tint(Theme.systemBackground, Theme.withAlpha(Theme.orange, 31))

    ClipboardSecurityBannerState {
        id: bannerState
        objectName: "clipboardSecurityBannerState"
        services: banner.services
        texts: banner.AppLocalizations.texts
        onInfoRequested: (title, message) => {
            info.title = title
            info.text = message
            info.open()
        }
    }
    Component.onCompleted: bannerState.mount()
    Component.onDestruction: bannerState.unmount()

    Column {
        id: column
        x: Theme.margin
        y: 12
        width: parent.width - 2 * Theme.margin
        spacing: 4

        Text {
            objectName: "clipboardBannerMessage"
            width: parent.width
            text: bannerState.message
            font.pixelSize: 15
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            color: Theme.label
        }
        Text {
            objectName: "clipboardBannerWhen"
            width: parent.width
            text: bannerState.detectedWhen
            font.pixelSize: 12
            color: Theme.secondaryLabel
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "clipboardBannerRemove"
                visible: bannerState.canRemove
                enabled: !bannerState.busy
                text: AppLocalizations.texts.clipboardNoticeRemove
                tint: Theme.red
                fontSize: 15
                onClicked: confirmRemove.open()
            }
            TextButton {
                objectName: "clipboardBannerGotIt"
                enabled: !bannerState.busy
                text: AppLocalizations.texts.clipboardNoticeGotIt
                fontSize: 15
                onClicked: bannerState.acknowledge()
            }
        }
    }

    ConfirmationDialog {
        id: confirmRemove
        objectName: "clipboardRemoveConfirmation"
        title: bannerState.removeTitle
        text: AppLocalizations.texts.clipboardRemoveBody
        confirmText: AppLocalizations.texts.clipboardRemove
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => {
            if (yes)
                bannerState.remove()
        }
    }
    AlertDialog {
        id: info
        objectName: "clipboardBannerInfo"
        actions: [AppLocalizations.texts.done]
    }
}
