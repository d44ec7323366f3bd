import QtQuick
import Tavlimo

// One device of the list: its icon, its name with the lock and same-account marks and the
// state badge, its type and address, the unread count. Offline devices are dimmed; the row
// the side pane shows is marked. Swiping (or right-clicking) asks to disconnect or forget it.
SwipeRow {
    id: row
    required property DeviceListState listState
    required property string deviceId
    required property string name
    required property string deviceIcon
    required property bool encrypted
    required property bool sameAccount
    required property string badgeText
    required property string badgeColor
    required property string details
    required property int unread
    required property bool connected
    required property string actionText
    readonly property bool selected: listState.layout.listSelectedId === deviceId

    objectName: "deviceRow_" + deviceId
    height: 68
    radius: 10
    rowColor: selected ? Qt.tint(Theme.systemBackground, Theme.withAlpha(Theme.primary, 36)) : Theme.systemBackground
    borderColor: selected ? Theme.withAlpha(Theme.primary, 140) : "transparent"
    borderWidth: 1.5
    actions: [{ icon: "trash", text: actionText, color: Theme.red }]

    onClicked: listState.openDevice(deviceId)
    onActionTriggered: listState.requestRowAction(deviceId)

    Connections {
        target: row.listState
        function onConfirmationChanged() {
            if (!row.listState.confirming)
                row.closeSwipe()
        }
    }

    Item {
        objectName: "rowContent"
        anchors.fill: parent
        opacity: row.connected ? 1 : 0.6

        Rectangle {
            id: avatar
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: Theme.groupedBackground
            Icon {
                anchors.centerIn: parent
                name: row.deviceIcon
                size: 22
                width: size
                height: size
                color: Theme.grey
            }
        }

        Column {
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: unreadBadge.visible ? unreadBadge.left : parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Item {
                width: parent.width
                height: nameText.implicitHeight
                Row {
                    id: nameLine
                    width: parent.width - stateBadge.width - 8
                    spacing: 4
                    Text {
                        id: nameText
                        objectName: "deviceName"
                        width: Math.min(implicitWidth, nameLine.width - (lock.visible ? 18 : 0) - (account.visible ? 18 : 0))
                        text: row.name
                        font.pixelSize: 17
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.label
                    }
                    Icon {
                        id: lock
                        objectName: "lockMark"
                        visible: row.encrypted
                        anchors.verticalCenter: parent.verticalCenter
                        name: "lock_shield"
                        size: 14
                        width: size
                        height: size
                        color: Theme.green
                    }
                    Icon {
                        id: account
                        objectName: "sameAccountMark"
                        visible: row.sameAccount
                        anchors.verticalCenter: parent.verticalCenter
                        name: "two_people"
                        size: 14
                        width: size
                        height: size
                        color: Theme.blue
                        Accessible.name: AppLocalizations.texts.accountSameAccountDevice
                    }
                }
                Badge {
                    id: stateBadge
                    objectName: "stateBadge"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.badgeText
                    tone: Theme.stateColor(row.badgeColor)
                }
            }

            Text {
                width: parent.width
                text: row.details
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.grey
            }
        }

        Badge {
            id: unreadBadge
            objectName: "unreadBadge"
            visible: row.unread > 0
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            solid: true
            tone: Theme.red
            text: String(row.unread)
        }
    }
}
