import QtQuick
import Tavlimo

// One stored file on a page of its own: an image in a viewer that zooms from half to four
// times, any other kind as its icon, name, kind and size; each form can open the file with the
// desktop's application for it.
NavigationPage {
    id: page
    required property ScreenServices services
    property var entry: ({})

    objectName: "filePreviewScreen"
    title: preview.name
    navigationBar.trailing: [
        IconButton {
            objectName: "previewShareButton"
            iconName: "share"
        }
    ]

    FilePreviewState {
        id: preview
        objectName: "filePreviewState"
        services: page.services
        texts: page.AppLocalizations.texts
        entry: page.entry
        onOpenFailed: (text) => {
            openFailed.text = text
            openFailed.open()
        }
    }

    Component.onCompleted: preview.mount()
    Component.onDestruction: preview.unmount()

    Spinner {
        visible: preview.loading
        anchors.centerIn: parent
        diameter: 28
    }

    ProblemNotice {
        objectName: "previewError"
        visible: !preview.loading && preview.error
        anchors.centerIn: parent
        width: parent.width - 48
        text: preview.errorMessage
        onOpenRequested: preview.openWithExternalApp()
    }

    ZoomableImage {
        id: viewer
        objectName: "previewImage"
        visible: !preview.loading && !preview.error && preview.isImage && status !== Image.Error
        anchors.fill: parent
        minZoom: 0.5
        maxZoom: 4.0
        source: preview.isImage ? preview.fileUrl : ""
    }

    ProblemNotice {
        objectName: "previewImageFailed"
        visible: !preview.loading && !preview.error && preview.isImage && viewer.status === Image.Error
        anchors.centerIn: parent
        width: parent.width - 48
        text: AppLocalizations.texts.cannotLoadImage
        onOpenRequested: preview.openWithExternalApp()
    }

    Column {
        objectName: "simplePreview"
        visible: !preview.loading && !preview.error && !preview.isImage
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 14
        Icon {
            objectName: "simplePreviewIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: preview.kindIcon
            size: 88
            width: size
            height: size
            color: Theme.blue
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            text: preview.name
            font.pixelSize: 22
            font.weight: Font.Bold
            color: Theme.label
        }
        Text {
            objectName: "simplePreviewInfo"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: preview.sizeInfo
            font.pixelSize: 15
            color: Theme.secondaryLabel
        }
        FilledButton {
            objectName: "openWithExternalApp"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppLocalizations.texts.openWithExternalApp
            onClicked: preview.openWithExternalApp()
        }
    }

    AlertDialog {
        id: openFailed
        objectName: "openFailedDialog"
        title: AppLocalizations.texts.openFailed
        actions: [AppLocalizations.texts.ok]
        boldIndex: 0
    }
}
