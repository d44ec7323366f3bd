import QtQuick

// A chat bubble's background: rounded corners but the one at the bottom on the sender's side,
// which is nearly square, and a faint shadow under it.
Item {
    id: shape
    property color color
    property real radius: 18
    property real tailRadius: 4
    // The nearly square corner is the bottom-left one (the peer's bubbles), else bottom-right.
    property bool tailLeft: false
    property bool shadow: true

    Rectangle {
        visible: shape.shadow
        x: 0
        y: 1
        width: parent.width
        height: parent.height
        radius: shape.radius
        color: "#12000000"
    }
    Rectangle {
        anchors.fill: parent
        radius: shape.radius
        color: shape.color
    }
    Rectangle {
        width: shape.radius
        height: shape.radius
        anchors.bottom: parent.bottom
        x: shape.tailLeft ? 0 : parent.width - width
        radius: shape.tailRadius
        color: shape.color
    }
}
