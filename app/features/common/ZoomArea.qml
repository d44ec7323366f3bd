import QtQuick
import Tavlimo

// Zooms its `target` by pinch or scroll between `minZoom` and `maxZoom` times its fitted size,
// and moves it by dragging.
Item {
    id: area
    property Item target
    property real minZoom: 0.5
    property real maxZoom: 4.0
    property real zoom: 1

    clip: true

    function zoomBy(factor) {
        zoom = Math.max(minZoom, Math.min(maxZoom, zoom * factor))
    }

    Binding {
        when: area.target !== null
        target: area.target
        property: "scale"
        value: area.zoom
    }
    WheelHandler {
        objectName: "zoomWheel"
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => area.zoomBy(event.angleDelta.y > 0 ? 1.25 : 0.8)
    }
    PinchHandler {
        target: null
        property real startZoom: 1
        onActiveChanged: if (active) startZoom = area.zoom
        onActiveScaleChanged: area.zoom = Math.max(area.minZoom, Math.min(area.maxZoom, startZoom * activeScale))
    }
    DragHandler {
        target: area.target
        acceptedButtons: Qt.LeftButton
    }
}
