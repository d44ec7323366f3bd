import QtQuick
import QtQuick.Controls
import Tavlimo

// One destination of the bottom tab bar: its icon and below it its label, in the bar's active
// or inactive colour.
AbstractButton {
    id: item
    property string iconName
    property bool selected: false

    implicitWidth: 78
    implicitHeight: Theme.tabBarHeight
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            width: parent.width
            spacing: 2
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: item.iconName
                size: 26
                width: size
                height: size
                color: item.selected ? Theme.primary : Theme.inactive
            }
            Text {
                width: parent.width - 4
                x: 2
                horizontalAlignment: Text.AlignHCenter
                text: item.text
                font.pixelSize: 10
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                color: item.selected ? Theme.primary : Theme.inactive
            }
        }
    }
}
