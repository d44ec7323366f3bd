pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The clipboard tab: the sync switch with what the controller is doing, the newest records,
// the options and the service address. Everything comes from the one controller.
NavigationPage {
    id: screen
    objectName: "clipboardHomeScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.clipboardTitle

    ClipboardHomeState {
        id: homeState
        objectName: "clipboardHomeState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onSignInRequested: screen.openSignIn()
        onResetConfirmationRequested: resetConfirmation.open()
    }
    Component.onCompleted: homeState.mount()
    Component.onDestruction: homeState.unmount()

    function push(file, properties) {
        const stack = screen.enclosingStack()
        return stack ? stack.push(Qt.resolvedUrl(file), Object.assign({ services: screen.services }, properties || {}))
                     : null
    }
    function openSignIn() {
        const email = homeState.beginSignIn()
        const page = push("AccountLoginScreen.qml", email ? { prefilledEmail: email } : {})
        if (page)
            page.closed.connect(homeState, homeState.signInClosed)
    }

    Flickable {
        id: scroller
        objectName: "clipboardScroller"
        anchors.fill: parent
        contentHeight: readable.implicitHeight + 24
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Scrolled content stays below the navigation bar.
        clip: true

        ReadableSafeArea {
            id: readable
            width: scroller.width
            implicitHeight: sections.implicitHeight

            Column {
                id: sections
                width: readable.contentWidth
                topPadding: 16
                spacing: 22

                // Signed out: the invitation replaces the switch.
                Rectangle {
                    objectName: "clipboardSignedOutCard"
                    visible: homeState.signedOut
                    x: Theme.margin
                    width: parent.width - 2 * Theme.margin
                    height: signedOutColumn.implicitHeight + 32
                    radius: Theme.cornerRadius
                    color: Theme.cardBackground
                    Column {
                        id: signedOutColumn
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 8
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: AppLocalizations.texts.clipboardSignedOutTitle
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: Theme.label
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: AppLocalizations.texts.clipboardSignedOutDesc
                            font.pixelSize: 14
                            color: Theme.secondaryLabel
                        }
                        FilledButton {
                            objectName: "clipboardSignIn"
                            width: parent.width
                            minimumHeight: 44
                            text: AppLocalizations.texts.accountSignInTitle
                            onClicked: screen.openSignIn()
                        }
                    }
                }

                InsetSection {
                    visible: !homeState.signedOut
                    footer: homeState.showIntro ? AppLocalizations.texts.clipboardIntro : ""
                    InsetRow {
                        iconName: "clipboard"
                        title: AppLocalizations.texts.clipboardSwitchTitle
                        last: statusRow.visible === false
                        Switch {
                            objectName: "clipboardSwitch"
                            anchors.verticalCenter: parent.verticalCenter
                            checked: homeState.switchOn
                            enabled: homeState.switchUsable
                            onToggled: homeState.setEnabled(checked)
                        }
                    }
                    Item {
                        id: statusRow
                        objectName: "clipboardStatusRow"
                        visible: homeState.statusSign !== ""
                        width: parent.width
                        height: statusColumn.implicitHeight + 20
                        Item {
                            id: sign
                            x: Theme.margin
                            y: 12
                            width: 20
                            height: 20
                            Spinner {
                                anchors.centerIn: parent
                                running: homeState.statusSign === "spinner"
                            }
                            Icon {
                                visible: homeState.statusSign !== "spinner"
                                anchors.fill: parent
                                size: 20
                                name: homeState.statusSign === "shield" ? "lock_shield"
                                    : homeState.statusSign === "info" ? "exclamation_circle" : "warning_triangle"
                                color: homeState.statusSign === "shield" ? Theme.red
                                     : homeState.statusSign === "info" ? Theme.grey : Theme.orange
                            }
                        }
                        Column {
                            id: statusColumn
                            anchors.left: sign.right
                            anchors.leftMargin: 10
                            anchors.right: parent.right
                            anchors.rightMargin: Theme.margin
                            y: 10
                            spacing: 4
                            Text {
                                objectName: "clipboardStatusNote"
                                visible: text !== ""
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: homeState.statusNote
                                font.pixelSize: 14
                                color: Theme.secondaryLabel
                            }
                            Text {
                                objectName: "clipboardStatusError"
                                visible: text !== ""
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: homeState.statusError
                                font.pixelSize: 14
                                color: Theme.red
                            }
                            Flow {
                                width: parent.width
                                spacing: 12
                                Repeater {
                                    model: homeState.statusActions
                                    TextButton {
                                        required property var modelData
                                        objectName: "statusAction_" + modelData.id
                                        implicitHeight: 32
                                        text: modelData.text
                                        fontSize: 15
                                        tint: modelData.destructive ? Theme.red : Theme.tint
                                        enabled: modelData.enabled
                                        onClicked: homeState.runStatusAction(modelData.id)
                                    }
                                }
                            }
                        }
                    }
                }

                ClipboardReadAccessCard {
                    shown: homeState.showReadAccess
                    x: Theme.margin
                    width: parent.width - 2 * Theme.margin
                    services: screen.services
                }

                InsetSection {
                    objectName: "clipboardRecentSection"
                    visible: homeState.showRecent
                    header: AppLocalizations.texts.clipboardRecentTitle
                    footer: homeState.historyEmpty ? "" : AppLocalizations.texts.clipboardTapToCopy
                    InsetRow {
                        visible: homeState.historyEmpty
                        title: AppLocalizations.texts.clipboardEmpty
                        last: true
                    }
                    Repeater {
                        id: recentRepeater
                        model: homeState.records
                        ClipboardRecordTile {
                            required property int index
                            canCopy: homeState.canCopy
                            busy: homeState.busy
                            last: index === recentRepeater.count - 1 && homeState.viewAllText === ""
                            onCopyRequested: (id) => homeState.copyRecord(id)
                            onActionsRequested: (id) => recordActions.show(id)
                            services: screen.services
                            onImageOpenRequested: (id) => screen.push("ClipboardImageViewer.qml", { eventId: id })
                        }
                    }
                    InsetRow {
                        objectName: "clipboardViewAll"
                        visible: homeState.viewAllText !== ""
                        title: homeState.viewAllText
                        chevron: true
                        last: true
                        onClicked: screen.push("ClipboardHistoryScreen.qml")
                    }
                }

                ClipboardDeviceSection {
                    shown: homeState.showDevices
                    services: screen.services
                }

                InsetSection {
                    objectName: "clipboardOptions"
                    visible: homeState.accountBound
                    header: AppLocalizations.texts.clipboardOptionsTitle
                    footer: homeState.optionsFooter
                    Repeater {
                        model: [
                            { name: "send", title: AppLocalizations.texts.clipboardSend },
                            { name: "receive", title: AppLocalizations.texts.clipboardReceive },
                            { name: "autoApply", title: AppLocalizations.texts.clipboardAutoApply }
                        ]
                        InsetRow {
                            id: optionRow
                            required property var modelData
                            title: modelData.title
                            last: !homeState.enabled && modelData.name === "autoApply"
                            Switch {
                                objectName: "option_" + optionRow.modelData.name
                                anchors.verticalCenter: parent.verticalCenter
                                checked: homeState.preferences[optionRow.modelData.name] === true
                                enabled: !homeState.busy
                                onToggled: homeState.setPreference(optionRow.modelData.name, checked)
                            }
                        }
                    }
                    InsetRow {
                        visible: homeState.enabled
                        title: AppLocalizations.texts.clipboardPause
                        Switch {
                            objectName: "option_pause"
                            anchors.verticalCenter: parent.verticalCenter
                            checked: homeState.paused
                            enabled: !homeState.busy
                            onToggled: homeState.setPaused(checked)
                        }
                    }
                    InsetRow {
                        objectName: "clipboardManualSendRow"
                        visible: homeState.enabled
                        title: AppLocalizations.texts.clipboardManualSend
                        chevron: true
                        last: true
                        enabled: !homeState.busy
                        onClicked: screen.push("ClipboardManualSendScreen.qml")
                    }
                }

                InsetSection {
                    visible: homeState.accountBound
                    header: AppLocalizations.texts.clipboardTypes
                    Repeater {
                        model: [
                            { name: "text", title: AppLocalizations.texts.clipboardText },
                            { name: "image", title: AppLocalizations.texts.clipboardImage }
                        ]
                        InsetRow {
                            id: typeRow
                            required property var modelData
                            title: modelData.title
                            last: modelData.name === "image"
                            Switch {
                                objectName: "option_" + typeRow.modelData.name
                                anchors.verticalCenter: parent.verticalCenter
                                checked: homeState.preferences[typeRow.modelData.name] === true
                                enabled: !homeState.busy
                                onToggled: homeState.setPreference(typeRow.modelData.name, checked)
                            }
                        }
                    }
                }

                InsetSection {
                    header: AppLocalizations.texts.clipboardAdvancedTitle
                    InsetRow {
                        objectName: "clipboardRetention"
                        title: AppLocalizations.texts.clipboardRetentionTitle
                        chevron: true
                        onClicked: {
                            retention.title = AppLocalizations.texts.clipboardRetentionTitle
                            retention.text = homeState.retentionText
                            retention.open()
                        }
                    }
                    InsetRow {
                        objectName: "clipboardServer"
                        title: AppLocalizations.texts.clipboardServerTitle
                        detail: homeState.serverHost
                        chevron: true
                        last: true
                        enabled: !homeState.busy
                        onClicked: screen.push("ClipboardOriginScreen.qml")
                    }
                }
            }
        }
    }

    ClipboardRecordActions {
        id: recordActions
        recordsState: homeState
    }
    AlertDialog {
        id: retention
        objectName: "clipboardRetentionInfo"
        actions: [AppLocalizations.texts.done]
    }
    ConfirmationDialog {
        id: resetConfirmation
        objectName: "clipboardResetConfirmation"
        title: AppLocalizations.texts.clipboardReset
        text: AppLocalizations.texts.clipboardResetBody
        confirmText: AppLocalizations.texts.clipboardResetAction
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => {
            if (yes)
                homeState.reset()
        }
    }
}
