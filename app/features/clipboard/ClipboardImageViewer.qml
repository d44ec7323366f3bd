import QtQuick
import Tavlimo

// One image record full screen, zoomed between one and four times its fitted size, with its
// time as the title and a copy button. It is bound to the account and device it opened for.
NavigationPage {
    id: page
    objectName: "clipboardImageViewer"
    required property ScreenServices services
    required property string eventId

    title: viewerState.title
    navigationBar.trailing: [
        TextButton {
            objectName: "viewerCopy"
            text: AppLocalizations.texts.clipboardCopy
            fontSize: 17
            enabled: viewerState.copyEnabled
            onClicked: viewerState.copy()
        }
    ]

    ClipboardImageViewerState {
        id: viewerState
        objectName: "clipboardImageViewerState"
        services: page.services
        texts: page.AppLocalizations.texts
        eventId: page.eventId
    }
    Component.onCompleted: {
        viewerState.open()
        Qt.callLater(viewerState.load)
    }
    Component.onDestruction: viewerState.close()

    ClipboardRecordActions {
        recordsState: viewerState
    }

    Spinner {
        objectName: "viewerSpinner"
        visible: viewerState.loading
        anchors.centerIn: parent
        diameter: 28
    }

    Text {
        objectName: "viewerMessage"
        visible: viewerState.message !== ""
        anchors.centerIn: parent
        width: parent.width - 64
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: viewerState.message
        font.pixelSize: 15
        color: Theme.secondaryLabel
    }

    ZoomArea {
        objectName: "viewerZoom"
        visible: viewerState.hasPicture && !viewerState.loading
        anchors.fill: parent
        minZoom: 1
        maxZoom: 4
        target: picture

        ClipboardPicture {
            id: picture
            objectName: "viewerPicture"
            width: parent.width
            height: parent.height
            image: viewerState.picture
            transformOrigin: Item.Center
        }
    }
}
