import QtQuick
import Tavlimo

// Pull-to-refresh for a list: pulling its top down past `threshold` and letting go asks for a
// refresh; the spinner shows while pulling and while `refreshing`. Put it beside the list and
// give the list DragAndOvershootBounds.
Item {
    id: control
    required property Flickable flickable
    property bool refreshing: false
    property real threshold: 70
    property bool armed: false

    signal refreshRequested()

    x: flickable.x
    y: flickable.y
    width: flickable.width
    height: Math.max(refreshing ? 44 : 0, -flickable.verticalOvershoot)
    clip: true

    Spinner {
        objectName: "refreshSpinner"
        anchors.centerIn: parent
        running: control.refreshing || control.height > 8
        opacity: control.refreshing ? 1 : Math.min(1, control.height / control.threshold)
    }

    Connections {
        target: control.flickable
        function onVerticalOvershootChanged() {
            if (control.flickable.dragging)
                control.armed = control.flickable.verticalOvershoot < -control.threshold
        }
        function onDragEnded() {
            if (control.armed)
                control.refreshRequested()
            control.armed = false
        }
    }
}
