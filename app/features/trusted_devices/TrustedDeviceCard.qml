import QtQuick
import QtQuick.Controls
import Tavlimo

// One trusted device: its icon, name and key fingerprint, how and when it was trusted, when it
// was last seen, and a warning when it cannot prove its identity; a card whose name another card
// shares adds a short id and the exact time it was last seen. It swipes left to be removed.
SwipeRow {
    id: card
    required property string deviceId
    required property string deviceName
    required property string deviceIcon
    required property string fingerprint
    required property string detail
    required property string paired
    required property string lastSeen
    required property bool needsRepair
    required property string tellApart

    signal removeRequested(string deviceId)
    signal repairExplained()

    objectName: "trustedCard_" + deviceId
    radius: 10
    implicitHeight: body.implicitHeight + 28
    actions: [{ "icon": "trash", "text": AppLocalizations.texts.delete, "color": Theme.red }]
    onActionTriggered: card.removeRequested(card.deviceId)

    Item {
        id: body
        anchors.fill: parent
        implicitHeight: Math.max(48, details.implicitHeight)

        Rectangle {
            id: disc
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            radius: 24
            color: "#e5e5ea"
            Text {
                anchors.centerIn: parent
                text: card.deviceIcon
                font.pixelSize: 24
            }
        }

        Column {
            id: details
            anchors.left: disc.right
            anchors.leftMargin: 12
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            // The fingerprint follows the name, or goes below it when the name needs the line.
            Flow {
                width: parent.width
                spacing: 6
                Text {
                    id: nameText
                    objectName: "trustedDeviceName"
                    width: Math.min(implicitWidth, parent.width)
                    elide: Text.ElideRight
                    text: card.deviceName
                    font.pixelSize: 17
                    font.weight: Font.Medium
                    color: Theme.label
                }
                Text {
                    id: fingerprintText
                    height: nameText.height
                    verticalAlignment: Text.AlignVCenter
                    text: card.fingerprint
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: "#aeaeb2"
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: card.detail
                font.pixelSize: 13
                color: Theme.grey
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: card.paired
                font.pixelSize: 12
                color: "#aeaeb2"
            }
            Text {
                visible: card.lastSeen !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: card.lastSeen
                font.pixelSize: 11
                color: "#aeaeb2"
            }
            Text {
                objectName: "tellApart_" + card.deviceId
                visible: card.tellApart !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: card.tellApart
                font.pixelSize: 12
                color: Theme.grey
            }
            AbstractButton {
                id: repair
                objectName: "needsRepair_" + card.deviceId
                visible: card.needsRepair
                width: parent.width
                height: visible ? repairRow.implicitHeight + 4 : 0
                contentItem: Row {
                    id: repairRow
                    width: repair.availableWidth
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "warning_triangle"
                        size: 13
                        width: size
                        height: size
                        color: Theme.orange
                    }
                    Text {
                        width: Math.min(implicitWidth, repairRow.width - 17)
                        wrapMode: Text.Wrap
                        text: AppLocalizations.texts.trustedDeviceNeedsRepair
                        font.pixelSize: 12
                        color: Theme.orange
                    }
                }
                onClicked: card.repairExplained()
            }
        }

        // Only the shield at the end: the lines of text take the width.
        Icon {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "lock_shield"
            size: 20
            width: size
            height: size
            color: Theme.green
        }
    }
}
