import QtQuick
import Tavlimo

// The page of the files tab: the Sent/Received switch over the list of that side. It opens on
// the received files once the index is ready.
NavigationPage {
    id: page
    required property ScreenServices services

    signal connectDevice()

    objectName: "fileManagerScreen"
    title: AppLocalizations.texts.fileManager

    FileManagerScreenState {
        id: manager
        objectName: "fileManagerState"
        services: page.services
        texts: page.AppLocalizations.texts
    }

    Component.onCompleted: manager.mount()
    Component.onDestruction: manager.unmount()

    Component {
        id: previewPage
        FilePreviewScreen {
            services: page.services
        }
    }

    Spinner {
        objectName: "fileManagerLoading"
        visible: manager.loading
        anchors.centerIn: parent
        diameter: 28
    }

    ReadableSafeArea {
        visible: !manager.loading
        anchors.fill: parent
        maxWidth: 680

        SegmentedControl {
            id: segments
            objectName: "fileSegments"
            x: 16
            y: 8
            width: parent.width - 32
            model: manager.segments
            currentIndex: manager.segment
            onActivated: (index) => manager.selectSegment(index)
        }

        Loader {
            anchors.top: segments.bottom
            anchors.topMargin: 8
            anchors.bottom: parent.bottom
            width: parent.width
            active: !manager.loading
            sourceComponent: FileListTab {
                services: page.services
                sent: manager.showsSent
                onConnectDevice: page.connectDevice()
                onPreviewRequested: (entry) => {
                    const stack = page.enclosingStack()
                    if (stack)
                        stack.push(previewPage, { entry: entry })
                }
            }
        }
    }
}
