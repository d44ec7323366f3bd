import QtQuick
import QtQuick.Controls
import Tavlimo

// A tinted text button with an optional icon before the text (after it with `iconAfter`),
// centred unless `alignLeft`; at least 44 by 44, as a finger needs, and taller when a width
// narrower than its text makes the text wrap.
AbstractButton {
    id: button
    property string iconName
    property bool iconAfter: false
    property bool alignLeft: false
    property real iconSize: 20
    property color tint: Theme.tint
    property int fontSize: 17

    // From the text's own width, not the width it gets: no loop through the wrap.
    readonly property real iconRoom: iconName === "" ? 0 : iconSize + (text === "" ? 0 : 4)
    implicitWidth: Math.max(44, (text === "" ? 0 : label.implicitWidth) + iconRoom + 16)
    implicitHeight: Math.max(44, content.implicitHeight + 8)
    opacity: enabled ? (down ? 0.4 : 1) : 0.35
    Accessible.name: text

    contentItem: Item {
        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            x: button.alignLeft ? 0 : (parent.width - implicitWidth) / 2
            spacing: 4
            layoutDirection: button.iconAfter ? Qt.RightToLeft : Qt.LeftToRight

            Icon {
                visible: button.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: button.iconSize
                width: size
                height: size
                color: button.tint
            }
            Text {
                id: label
                visible: button.text !== ""
                anchors.verticalCenter: parent.verticalCenter
                // A button given less than its width breaks its text into lines.
                width: Math.min(implicitWidth, button.availableWidth - 16 - button.iconRoom)
                horizontalAlignment: button.alignLeft ? Text.AlignLeft : Text.AlignHCenter
                wrapMode: Text.Wrap
                text: button.text
                font.pixelSize: button.fontSize
                color: button.tint
            }
        }
    }
}
