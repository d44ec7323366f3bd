import QtQuick
import Tavlimo

// An image fitted inside the item with its proportions kept, zoomed by pinch or scroll between
// `minZoom` and `maxZoom` times the fitted size, and moved by dragging.
ZoomArea {
    id: viewer
    property url source
    readonly property int status: image.status

    target: image

    Image {
        id: image
        objectName: "zoomableImage"
        width: viewer.width
        height: viewer.height
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: viewer.source
        transformOrigin: Item.Center
    }
}
