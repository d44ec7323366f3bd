import QtQuick
import QtQuick.Controls
import Tavlimo

// A completed image over the whole window, on black: zoomable from half to three times and
// movable; a download button that saves a copy and stays, a share button that closes the
// preview and exports. A tap closes it; a right click asks for the file's menu.
Popup {
    id: preview
    property string path
    property url source

    signal saveRequested(string path)
    signal exportRequested(string path)
    signal menuRequested(string path)

    objectName: "chatImagePreview"
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 393
    height: parent ? parent.height : 852
    modal: true
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: Qt.rgba(0, 0, 0, 230 / 255) }

    property ModalCount modalCount: ModalCount { popup: preview }

    contentItem: Item {
        ZoomableImage {
            id: viewer
            objectName: "chatImageViewer"
            anchors.fill: parent
            maxZoom: 3.0
            source: preview.source
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: preview.close()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: preview.menuRequested(preview.path)
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            spacing: 24
            PreviewButton {
                objectName: "previewDownload"
                iconName: "tray_arrow_down"
                onClicked: preview.saveRequested(preview.path)
            }
            PreviewButton {
                objectName: "previewShare"
                iconName: "share"
                onClicked: {
                    preview.close()
                    preview.exportRequested(preview.path)
                }
            }
        }
    }

    component PreviewButton: AbstractButton {
        id: round
        property string iconName
        width: 50
        height: 50
        background: Rectangle {
            radius: 25
            color: round.down ? "#66666a" : "#48484a"
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: round.iconName
                size: 24
                width: size
                height: size
                color: "#ffffff"
            }
        }
    }
}
