import QtQuick
import QtQuick.Controls
import Tavlimo

// One app of the maker's list: icon, name, tagline and platforms. The current app is dimmed and
// marked and does not react; another app's row opens its site.
AbstractButton {
    id: row
    required property int index
    required property string appId
    required property string name
    required property string tagline
    required property string platforms
    required property string iconSource
    required property bool current
    required property bool tappable
    required property string accessibleLabel

    signal opened(string appId)

    objectName: "appRow_" + appId
    implicitHeight: Math.max(60, texts.implicitHeight + 20)
    enabled: tappable
    Accessible.name: accessibleLabel
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText

    background: Rectangle { color: row.down ? Theme.pressed : "transparent" }

    contentItem: Item {
        Item {
            id: iconBox
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 29
            height: 29
            opacity: row.current ? 0.45 : 1

            Rectangle {
                objectName: "iconPlaceholder"
                anchors.fill: parent
                visible: image.status !== Image.Ready
                radius: 6.4873
                color: "#e5e5ea"
            }
            Image {
                id: image
                anchors.fill: parent
                source: row.iconSource
                sourceSize: Qt.size(58, 58)
                fillMode: Image.PreserveAspectCrop
                smooth: true
                visible: status === Image.Ready
            }
        }

        Column {
            id: texts
            anchors.left: iconBox.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Row {
                width: parent.width
                spacing: 6
                Text {
                    id: nameText
                    objectName: "appName"
                    width: Math.min(implicitWidth, parent.width - (currentMark.visible ? currentMark.width + 6 : 0))
                    elide: Text.ElideRight
                    text: row.name
                    font.pixelSize: 17
                    color: row.current ? Theme.secondaryLabel : Theme.label
                }
                Text {
                    id: currentMark
                    objectName: "currentAppMark"
                    visible: row.current
                    anchors.baseline: nameText.baseline
                    text: AppLocalizations.texts.orvantaAppsCurrentApp
                    font.pixelSize: 12
                    color: "#aeaeb2"
                }
            }
            Text {
                width: parent.width
                visible: row.tagline !== ""
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                lineHeight: 1.3
                text: row.tagline
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
            Text {
                width: parent.width
                visible: row.platforms !== ""
                elide: Text.ElideRight
                text: row.platforms
                font.pixelSize: 12
                color: "#aeaeb2"
            }
        }

        Icon {
            id: chevron
            visible: !row.current
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right"
            size: visible ? 16 : 0
            width: size
            height: size
            color: Theme.separator
        }

        Rectangle {
            visible: row.index > 0
            x: 57
            width: parent.width - x
            height: 1
            color: Theme.separator
        }
    }

    onClicked: row.opened(row.appId)
}
