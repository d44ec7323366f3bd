import QtQuick
import Tavlimo

// An image record inline in its tile: the picture while the record may be seen, else a
// placeholder that says whether it is on its way, expired or just an image. A tap opens the
// viewer.
Item {
    id: inline
    required property ScreenServices services
    required property string eventId

    signal openRequested(string eventId)
    signal pressedAndHeld()

    objectName: "recordImage_" + eventId
    width: parent ? parent.width : 260
    height: imageState.hasPicture ? picture.height : 72

    ClipboardRecordImageState {
        id: imageState
        objectName: "recordImageState"
        services: inline.services
        texts: inline.AppLocalizations.texts
        eventId: inline.eventId
    }
    Component.onCompleted: imageState.mount()
    Component.onDestruction: imageState.unmount()

    ClipboardPicture {
        id: picture
        objectName: "recordPicture"
        visible: imageState.hasPicture
        image: imageState.picture
        width: parent.width
        // The decoded width keeps the proportions; never taller than 180.
        height: Math.min(180, imageState.hasPicture && implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0)
        radius: 8
        alignStart: true
    }

    Rectangle {
        objectName: "recordImagePlaceholder"
        visible: !imageState.hasPicture
        width: Math.min(260, parent.width)
        height: 72
        radius: 8
        color: Theme.groupedBackground
        Row {
            anchors.centerIn: parent
            spacing: 8
            Spinner {
                running: imageState.loading
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                visible: !imageState.loading
                anchors.verticalCenter: parent.verticalCenter
                name: "photo"
                size: 20
                color: Theme.secondaryLabel
            }
            Text {
                objectName: "recordImageText"
                anchors.verticalCenter: parent.verticalCenter
                text: imageState.placeholderText
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
        }
    }

    // Takes the press from the tile, so a tap on the picture opens it instead of copying it.
    MouseArea {
        anchors.fill: parent
        enabled: imageState.canOpen
        onClicked: inline.openRequested(inline.eventId)
        onPressAndHold: inline.pressedAndHeld()
    }
}
