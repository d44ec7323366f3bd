import QtQuick
import QtQuick.Controls
import Tavlimo

// The bar at the top of a page: a centred title (or a large title below the bar) with optional
// items after it and a subtitle under it, a back button when the page can go back, and
// trailing items on the right.
Rectangle {
    id: bar
    property string title
    property bool largeTitle: false
    property bool showBack: false
    property string backText
    property string subtitle
    property color subtitleColor: Theme.secondaryLabel
    default property alias trailing: trailingRow.data
    property alias titleAccessory: accessoryRow.data

    signal backClicked()

    implicitWidth: 393
    implicitHeight: Theme.navigationBarHeight + (largeTitle ? 52 : 0)
    color: Theme.groupedBackground

    Item {
        id: row
        width: parent.width
        height: Theme.navigationBarHeight

        TextButton {
            id: back
            objectName: "navigationBack"
            visible: bar.showBack
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "chevron_left"
            text: bar.backText
            onClicked: bar.backClicked()
        }

        Column {
            id: titleColumn
            visible: !bar.largeTitle
            anchors.centerIn: parent
            readonly property real room: parent.width - 2 * Math.max(back.width, trailingRow.width) - 16

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    objectName: "navigationTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, titleColumn.room - accessoryRow.width)
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: bar.title
                    font.pixelSize: bar.subtitle !== "" ? 16 : 17
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                Row {
                    id: accessoryRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                }
            }
            Text {
                objectName: "navigationSubtitle"
                visible: bar.subtitle !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, titleColumn.room)
                elide: Text.ElideRight
                text: bar.subtitle
                font.pixelSize: 11
                color: bar.subtitleColor
            }
        }

        Row {
            id: trailingRow
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
        }
    }

    Text {
        objectName: "navigationLargeTitle"
        visible: bar.largeTitle
        anchors.left: parent.left
        anchors.leftMargin: Theme.margin
        anchors.right: parent.right
        anchors.rightMargin: Theme.margin
        y: Theme.navigationBarHeight
        elide: Text.ElideRight
        text: bar.title
        font.pixelSize: Theme.largeTitleSize
        font.weight: Font.Bold
        color: Theme.label
    }
}
