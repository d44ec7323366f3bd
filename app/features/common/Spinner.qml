import QtQuick
import Tavlimo

// The small spinning activity indicator: eight ticks fading round a circle.
Item {
    id: spinner
    property bool running: true
    property real diameter: 20
    property color tint: Theme.grey

    implicitWidth: diameter
    implicitHeight: diameter
    visible: running

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(2, spinner.diameter / 10)
                height: spinner.diameter * 0.28
                radius: width / 2
                color: spinner.tint
                opacity: 0.25 + 0.75 * (index / 7)
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spinner.diameter / 2
                    angle: index * 45
                }
            }
        }
        RotationAnimator on rotation {
            running: spinner.running && spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
