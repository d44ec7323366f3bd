import QtQuick
import Tavlimo

// A small rounded label: a state word in its colour on a pale fill of the same colour, or a
// count in white on a solid fill (`solid`).
Rectangle {
    id: badge
    property string text
    property color tone: Theme.grey
    property bool solid: false
    property int fontSize: 12

    implicitWidth: Math.max(label.implicitWidth + (solid ? 12 : 10), solid ? 20 : 0)
    implicitHeight: label.implicitHeight + 4
    radius: solid ? 8 : 4
    color: solid ? tone : Theme.withAlpha(tone, 26)

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        font.pixelSize: badge.fontSize
        font.weight: badge.solid ? Font.DemiBold : Font.Medium
        color: badge.solid ? "#ffffff" : badge.tone
    }
}
