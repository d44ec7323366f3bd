import QtQuick
import QtQuick.Controls
import Tavlimo

// The bar at the top of a page: a centred title (or a large title below the bar), a back
// button when the page can go back, and trailing items on the right.
Rectangle {
    id: bar
    property string title
    property bool largeTitle: false
    property bool showBack: false
    property string backText
    default property alias trailing: trailingRow.data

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

        Text {
            objectName: "navigationTitle"
            visible: !bar.largeTitle
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Math.max(back.width, trailingRow.width) - 16)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: bar.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.label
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
