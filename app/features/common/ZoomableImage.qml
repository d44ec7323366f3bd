import QtQuick
import Tavlimo

// An image fitted inside the item with its proportions kept, zoomed by pinch or scroll between
// `minZoom` and `maxZoom` times the fitted size, and moved by dragging.
Item {
    id: viewer
    property url source
    property real minZoom: 0.5
    property real maxZoom: 4.0
    property real zoom: 1
    readonly property int status: image.status

    clip: true

    function zoomBy(factor) {
        zoom = Math.max(minZoom, Math.min(maxZoom, zoom * factor))
    }

    Image {
        id: image
        objectName: "zoomableImage"
        width: viewer.width
        height: viewer.height
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: viewer.source
        scale: viewer.zoom
        transformOrigin: Item.Center
    }

    WheelHandler {
        objectName: "zoomWheel"
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => viewer.zoomBy(event.angleDelta.y > 0 ? 1.25 : 0.8)
    }
    PinchHandler {
        target: null
        property real startZoom: 1
        onActiveChanged: if (active) startZoom = viewer.zoom
        onActiveScaleChanged: viewer.zoom = Math.max(viewer.minZoom, Math.min(viewer.maxZoom, startZoom * activeScale))
    }
    DragHandler {
        target: image
        acceptedButtons: Qt.LeftButton
    }
}
