import QtQuick
import QtQuick.Controls
import Tavlimo

// One row of an inset section: a title (with an optional small subtitle below it), an optional
// detail on the right, a chevron when it leads somewhere, a hairline below unless it is the
// last; trailing controls go in `accessory`.
AbstractButton {
    id: row
    property string title
    property string subtitle
    property string detail
    property string iconName
    property bool chevron: false
    property bool last: false
    property bool destructive: false
    default property alias accessory: accessoryRow.data

    width: parent ? parent.width : 300
    implicitWidth: 300
    // A title that needs it takes a second line; the row grows with it.
    implicitHeight: Math.max(subtitle === "" ? 44 : 58, texts.implicitHeight + 20)
    hoverEnabled: true

    background: Rectangle {
        color: row.down ? Theme.pressed : "transparent"
    }

    contentItem: Item {
        Icon {
            id: leading
            visible: row.iconName !== ""
            x: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            name: row.iconName
            size: 22
            width: size
            height: size
            color: Theme.tint
        }
        Column {
            id: texts
            anchors.left: leading.visible ? leading.right : parent.left
            anchors.leftMargin: leading.visible ? 12 : Theme.margin
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Text {
                width: parent.width
                text: row.title
                font.pixelSize: Theme.bodySize
                color: row.destructive ? Theme.red : Theme.label
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                visible: row.subtitle !== ""
                width: parent.width
                text: row.subtitle
                font.pixelSize: 12
                color: Theme.secondaryLabel
                elide: Text.ElideRight
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                visible: row.detail !== ""
                anchors.verticalCenter: parent.verticalCenter
                // A long value (a device name) leaves the title room.
                width: Math.min(implicitWidth, row.width * 0.45)
                text: row.detail
                font.pixelSize: 15
                color: Theme.secondaryLabel
                elide: Text.ElideRight
            }
            Row {
                id: accessoryRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
            }
            Icon {
                visible: row.chevron
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_right"
                size: 16
                width: size
                height: size
                color: Theme.separator
            }
        }
        Rectangle {
            visible: !row.last
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            x: leading.visible ? 50 : Theme.margin
            width: parent.width - x
            height: 0.5
            color: Theme.separator
        }
    }
}
