import QtQuick
import QtQuick.Controls
import Tavlimo

// One destination of the bottom tab bar: its icon and below it its label (on two lines where
// one is too short), in the bar's active or inactive colour.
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
        // From a fixed top, so that the icons line up when one label takes two lines.
        Column {
            y: 6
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
                // A long word comes down a little to fit ("Zwischenablage"); a label of words that
                // still does not fit takes a second line ("Área de transferência") rather than
                // shrinking out of sight.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                lineHeight: 0.9
                color: item.selected ? Theme.primary : Theme.inactive
            }
        }
    }
}
