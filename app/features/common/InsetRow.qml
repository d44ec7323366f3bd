import QtQuick
import QtQuick.Controls
import Tavlimo

// One row of an inset section: a title (with an optional small subtitle below it), an optional
// detail on the right (below the title when the two do not fit side by side), a chevron when
// it leads somewhere, a hairline below unless it is the last; trailing controls go in
// `accessory`.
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
    // A title that needs them takes more lines; the row grows with it.
    implicitHeight: Math.max(subtitle === "" ? 44 : 58, texts.implicitHeight + 20)
    hoverEnabled: true

    background: Rectangle {
        color: row.down ? Theme.pressed : "transparent"
    }

    // A detail that leaves the title too little room goes on a line of its own below it. The
    // room is counted from what does not move: the edges, the icon, the accessory and the chevron.
    readonly property real fixedWidth: (iconName !== "" ? Theme.margin + 22 + 12 : Theme.margin) + 8 + Theme.margin
        + (accessoryRow.width > 0 ? accessoryRow.width + 6 : 0) + (chevron ? 16 + 6 : 0)
    readonly property bool detailBelow: detail !== ""
        && titleText.implicitWidth + 6 + detailBeside.implicitWidth > width - fixedWidth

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
                id: titleText
                width: parent.width
                text: row.title
                font.pixelSize: Theme.bodySize
                color: row.destructive ? Theme.red : Theme.label
                wrapMode: Text.Wrap
            }
            Text {
                visible: row.subtitle !== ""
                width: parent.width
                text: row.subtitle
                font.pixelSize: 12
                color: Theme.secondaryLabel
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "rowDetailBelow"
                visible: row.detailBelow
                width: parent.width
                text: row.detail
                font.pixelSize: 15
                color: Theme.secondaryLabel
                wrapMode: Text.Wrap
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                id: detailBeside
                visible: row.detail !== "" && !row.detailBelow
                anchors.verticalCenter: parent.verticalCenter
                text: row.detail
                font.pixelSize: 15
                color: Theme.secondaryLabel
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
