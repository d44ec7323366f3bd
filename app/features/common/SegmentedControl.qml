pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// Two to five segments of which one is selected. It only reports taps (`activated`); the view
// model decides the selection and the view binds `currentIndex` to it.
Rectangle {
    id: control
    property var model: []
    property int currentIndex: 0

    signal activated(int index)

    implicitWidth: 300
    implicitHeight: 32
    radius: 9
    color: "#e3e3e8"

    Rectangle {
        visible: control.currentIndex >= 0 && control.currentIndex < control.model.length
        x: 2 + control.currentIndex * (control.width - 4) / Math.max(1, control.model.length)
        y: 2
        width: (control.width - 4) / Math.max(1, control.model.length)
        height: control.height - 4
        radius: 7
        color: "#ffffff"
        border.color: "#1a000000"
        border.width: 0.5
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    }

    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: control.model
            AbstractButton {
                id: segment
                required property int index
                required property string modelData
                objectName: "segment" + index
                width: (control.width - 4) / Math.max(1, control.model.length)
                height: control.height - 4
                text: modelData
                contentItem: Text {
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: segment.text
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: segment.index === control.currentIndex ? Font.DemiBold : Font.Normal
                    color: Theme.label
                }
                onClicked: control.activated(segment.index)
            }
        }
    }
}
