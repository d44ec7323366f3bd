pragma ComponentBehavior: Bound
import QtQuick
import Tavlimo

// The account's synced devices, this device first, with their state and, for another device
// that is on, a way to remove it. The list stays fresh while the section is shown.
Column {
    id: section
    objectName: "clipboardDeviceSection"
    required property ScreenServices services
    // Shown or hidden by the page that holds it; it follows the controller only while shown.
    property bool shown: true

    width: parent ? parent.width : 300
    visible: shown
    spacing: 6

    ClipboardDeviceSectionState {
        id: sectionState
        objectName: "clipboardDeviceSectionState"
        services: section.services
        texts: section.AppLocalizations.texts
        onConfirmationChanged: {
            if (sectionState.confirming && !removeConfirmation.opened)
                removeConfirmation.open()
        }
    }
    onShownChanged: shown ? sectionState.mount() : sectionState.unmount()
    Component.onCompleted: {
        if (shown)
            sectionState.mount()
    }
    Component.onDestruction: sectionState.unmount()

    Item {
        x: Theme.margin * 2
        width: section.width - 4 * Theme.margin
        height: Math.max(title.implicitHeight, count.implicitHeight)
        Text {
            id: title
            anchors.left: parent.left
            anchors.right: count.left
            anchors.rightMargin: 8
            text: AppLocalizations.texts.clipboardDevicesTitle
            font.pixelSize: 13
            color: Theme.secondaryLabel
            elide: Text.ElideRight
        }
        Text {
            id: count
            objectName: "clipboardDevicesCount"
            anchors.right: parent.right
            text: sectionState.countText
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
    }

    Rectangle {
        x: Theme.margin
        width: section.width - 2 * Theme.margin
        implicitWidth: 300
        height: rows.implicitHeight
        radius: Theme.cornerRadius
        color: Theme.cardBackground

        Column {
            id: rows
            width: parent.width
            Repeater {
                id: repeater
                model: sectionState.devices
                Item {
                    id: row
                    required property int index
                    required property string deviceId
                    required property string deviceIcon
                    required property string deviceTitle
                    required property string deviceDetail
                    required property bool unverified
                    required property bool removable
                    objectName: "clipboardDevice_" + deviceId
                    width: rows.width
                    implicitWidth: 300
                    height: Math.max(44, lines.implicitHeight + 20)

                    Icon {
                        id: icon
                        x: Theme.margin
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.deviceIcon
                        size: 22
                        width: size
                        height: size
                        color: Theme.tint
                    }
                    Column {
                        id: lines
                        anchors.left: icon.right
                        anchors.leftMargin: 12
                        anchors.right: remove.visible ? remove.left : parent.right
                        anchors.rightMargin: remove.visible ? 4 : Theme.margin
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            objectName: "deviceTitle"
                            width: parent.width
                            text: row.deviceTitle
                            font.pixelSize: Theme.bodySize
                            color: Theme.label
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "deviceDetail"
                            width: parent.width
                            text: row.deviceDetail
                            font.pixelSize: 12
                            color: Theme.secondaryLabel
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "deviceUnverified"
                            visible: row.unverified
                            width: parent.width
                            text: AppLocalizations.texts.clipboardDeviceUnverified
                            font.pixelSize: 12
                            color: Theme.red
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    TextButton {
                        id: remove
                        objectName: "deviceRemove"
                        visible: row.removable
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: AppLocalizations.texts.clipboardRemove
                        fontSize: 15
                        tint: Theme.red
                        enabled: sectionState.canRemove
                        onClicked: sectionState.requestRemove(row.deviceId)
                    }
                    Rectangle {
                        visible: row.index < repeater.count - 1
                        anchors.bottom: parent.bottom
                        anchors.right: parent.right
                        width: parent.width - 50
                        height: 0.5
                        color: Theme.separator
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        id: removeConfirmation
        objectName: "clipboardRemoveConfirmation"
        title: sectionState.confirmationTitle
        text: AppLocalizations.texts.clipboardRemoveBody
        confirmText: AppLocalizations.texts.clipboardRemove
        cancelText: AppLocalizations.texts.cancel
        onAnswered: (yes) => sectionState.answerRemove(yes)
    }
    ClipboardInfo {
        sourceState: sectionState
    }
}
