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
    implicitHeight: row.height + (largeTitle ? Math.max(52, largeTitleText.implicitHeight + 12) : 0)
    color: Theme.groupedBackground

    Item {
        id: row
        width: parent.width
        // A title that takes two lines makes the bar taller.
        height: Math.max(Theme.navigationBarHeight, titleColumn.visible ? titleColumn.implicitHeight + 8 : 0)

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
            anchors.verticalCenter: parent.verticalCenter
            // The room between the back button and the trailing items; the title is centred on
            // the bar where that room allows it, and moves towards the side with more room else.
            readonly property real leftEdge: back.visible ? back.x + back.width + 4 : Theme.margin
            readonly property real rightEdge: trailingRow.width > 0 ? trailingRow.x - 4 : parent.width - Theme.margin
            readonly property real room: Math.max(0, rightEdge - leftEdge)
            width: Math.min(room, Math.max(titleRow.implicitWidth, subtitleText.implicitWidth))
            x: Math.max(leftEdge, Math.min((parent.width - width) / 2, rightEdge - width))

            Row {
                id: titleRow
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    objectName: "navigationTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, titleColumn.room - (accessoryRow.width > 0 ? accessoryRow.width + 4 : 0))
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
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
                id: subtitleText
                objectName: "navigationSubtitle"
                visible: bar.subtitle !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, titleColumn.room)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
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
        id: largeTitleText
        objectName: "navigationLargeTitle"
        visible: bar.largeTitle
        anchors.left: parent.left
        anchors.leftMargin: Theme.margin
        anchors.right: parent.right
        anchors.rightMargin: Theme.margin
        y: row.height
        wrapMode: Text.Wrap
        text: bar.title
        font.pixelSize: Theme.largeTitleSize
        font.weight: Font.Bold
        color: Theme.label
    }
}
