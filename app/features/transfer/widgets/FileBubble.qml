// Not bound: its Loader creates components of this file, which Qt 6.4 refuses for bound components
// when the bubble itself comes from a Loader ("Cannot instantiate bound component outside its
// creation context").
import QtQuick
import QtQuick.Controls
import Tavlimo

// One file message: while it is prepared or transferred, a bubble with a status icon, the
// progress, the percentage, the speed with the remaining time and a cancel control; after a
// failure or a cancel, the outcome; when completed, a file tile, or for images and videos a
// thumbnail. Only a completed file reacts: a tap opens it, a right click asks for its menu.
Item {
    id: bubble
    required property ScreenServices services
    property string fileName
    property string filePath
    property bool isPeer: false
    property real transferProgress: 0
    property var prepareProgress: null
    property string status
    property bool canOpen: false
    property bool canCancel: false
    property bool isImage: false
    property bool isVideo: false
    property var transferSpeed: null
    property var remainingTime: null
    property real areaWidth: 393

    signal openRequested()
    signal cancelRequested()
    signal menuRequested()

    readonly property real bubbleMaxWidth: Math.min(0.7 * areaWidth, 480)
    readonly property real mediaWidth: Math.min(0.6 * areaWidth, 400)
    readonly property color textColor: isPeer ? "#000000" : "#ffffff"
    readonly property color secondaryColor: isPeer ? Qt.rgba(0, 0, 0, 153 / 255) : Qt.rgba(1, 1, 1, 204 / 255)

    objectName: "fileBubble"
    width: areaWidth
    implicitHeight: (bubbleState.mediaView ? media.height : card.height) + (bubbleState.mediaView ? 8 : 12)

    FileBubbleState {
        id: bubbleState
        objectName: "fileBubbleState"
        services: bubble.services
        texts: bubble.AppLocalizations.texts
        name: bubble.fileName
        path: bubble.filePath
        isPeer: bubble.isPeer
        status: bubble.status
        transferProgress: bubble.transferProgress
        prepareProgress: bubble.prepareProgress
        transferSpeed: bubble.transferSpeed
        remainingTime: bubble.remainingTime
        isImage: bubble.isImage
        isVideo: bubble.isVideo
    }

    // Completed images and videos: the thumbnail alone, without a bubble.
    Item {
        id: media
        objectName: "fileBubbleMedia"
        visible: bubbleState.mediaView
        y: 4
        x: bubble.isPeer ? 8 : bubble.width - 8 - width
        width: bubble.mediaWidth
        height: bubble.isImage ? imageView.height : 120

        Item {
            id: imageView
            visible: bubble.isImage
            width: parent.width
            height: thumbnail.visible ? thumbnail.paintedHeight : 120

            MediaNotice {
                objectName: "imagePathInvalid"
                visible: bubble.filePath === ""
                anchors.fill: parent
                iconName: "warning_triangle"
                iconColor: Theme.red
                text: "文件路径无效"
                textColor: Theme.red
            }
            Rectangle {
                objectName: "imageChecking"
                visible: bubble.filePath !== "" && bubbleState.availability === "unchecked"
                anchors.fill: parent
                radius: 12
                color: "#e5e5ea"
                Spinner {
                    anchors.centerIn: parent
                }
            }
            Image {
                id: thumbnail
                objectName: "imageThumbnail"
                visible: bubble.filePath !== "" && bubbleState.availability === "available" && status !== Image.Error
                width: parent.width
                height: paintedHeight > 0 ? paintedHeight : 120
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                sourceSize.width: 800
                source: bubble.filePath !== "" && bubbleState.availability === "available" && bubble.isImage
                        ? bubbleState.fileUrl : ""
            }
            MediaNotice {
                objectName: "imageLoadFailed"
                visible: bubble.filePath !== "" && bubbleState.availability === "available" && thumbnail.status === Image.Error
                anchors.fill: parent
                iconName: "photo"
                text: AppLocalizations.texts.imageLoadFailed
            }
            MediaNotice {
                objectName: "imageMissing"
                visible: bubble.filePath !== "" && bubbleState.availability === "missing"
                anchors.fill: parent
                iconName: "warning_triangle"
                iconColor: Theme.red
                text: AppLocalizations.texts.fileNotExists
                textColor: Theme.red
                detail: bubbleState.pathName
            }
        }

        Rectangle {
            objectName: "videoThumbnail"
            visible: bubble.isVideo
            anchors.fill: parent
            radius: 12
            color: "#e5e5ea"
            Icon {
                anchors.centerIn: parent
                name: "video_camera"
                size: 40
                width: size
                height: size
                color: Theme.grey
            }
            Rectangle {
                anchors.centerIn: parent
                width: 50
                height: 50
                radius: 25
                color: Qt.rgba(0, 0, 0, 128 / 255)
                Icon {
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 2
                    name: "play"
                    size: 30
                    width: size
                    height: size
                    color: "#ffffff"
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    bubble.menuRequested()
                else if (bubble.canOpen)
                    bubble.openRequested()
            }
        }
    }

    // Every other case: the bubble.
    Rectangle {
        id: card
        objectName: "fileBubbleCard"
        visible: !bubbleState.mediaView
        y: 6
        x: bubble.isPeer ? 8 : bubble.width - 8 - width
        // A finished file's tile is as wide as its name; every other state takes the full width.
        width: bubbleState.completed ? Math.min(bubble.bubbleMaxWidth, content.implicitWidth + 24) : bubble.bubbleMaxWidth
        height: content.implicitHeight + 24
        radius: 16
        color: bubble.isPeer ? "#E9E9EB" : "#007AFF"

        Loader {
            id: content
            x: 12
            y: 12
            width: parent.width - 24
            sourceComponent: bubbleState.completed ? filePreview : progressView
        }

        MouseArea {
            enabled: bubbleState.completed
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    bubble.menuRequested()
                else if (bubble.canOpen)
                    bubble.openRequested()
            }
        }
    }

    Component {
        id: filePreview
        Row {
            spacing: 10
            Rectangle {
                width: 40
                height: 40
                radius: 8
                color: bubble.isPeer ? "#d1d1d6" : Qt.rgba(1, 1, 1, 77 / 255)
                Icon {
                    objectName: "fileTypeIcon"
                    anchors.centerIn: parent
                    name: bubbleState.typeIcon
                    size: 24
                    width: size
                    height: size
                    color: bubble.isPeer ? Theme.blue : "#ffffff"
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                width: Math.min(Math.ceil(implicitNameWidth.advanceWidth) + 2, bubble.bubbleMaxWidth - 24 - 50)
                TextMetrics {
                    id: implicitNameWidth
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    text: bubble.fileName
                }
                Text {
                    objectName: "fileBubbleName"
                    width: parent.width
                    text: bubble.fileName
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    maximumLineCount: 2
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideRight
                    color: bubble.textColor
                }
                Text {
                    text: AppLocalizations.texts.clickToView
                    font.pixelSize: 12
                    color: Theme.withAlpha(bubble.textColor, 179)
                }
            }
        }
    }

    Component {
        id: progressView
        Row {
            spacing: 12
            Item {
                width: 20
                height: 20
                Spinner {
                    visible: bubbleState.running
                    anchors.centerIn: parent
                    diameter: 20
                    tint: bubble.isPeer ? Theme.grey : "#ffffff"
                }
                Icon {
                    visible: bubble.status === "failed"
                    anchors.fill: parent
                    name: "exclamation_circle"
                    size: 20
                    color: bubble.isPeer ? Theme.red : "#ffffff"
                }
                Icon {
                    visible: bubble.status === "cancelled"
                    anchors.fill: parent
                    name: "xmark_circle"
                    size: 20
                    color: bubble.isPeer ? Theme.grey : "#ffffff"
                }
            }
            Column {
                width: parent.width - 32
                spacing: 4
                Text {
                    objectName: "fileBubbleContent"
                    width: parent.width
                    text: bubbleState.contentText
                    font.pixelSize: 14
                    maximumLineCount: 2
                    // Between words where it can ("Sending:" and the name), inside a long name
                    // where it must.
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: bubble.textColor
                }
                Row {
                    visible: bubbleState.running
                    width: parent.width
                    spacing: 8
                    Rectangle {
                        objectName: "fileBubbleTrack"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - percent.width - cancel.width - 16
                        height: 4
                        radius: 2
                        color: bubble.isPeer ? "#d1d1d6" : Qt.rgba(1, 1, 1, 77 / 255)
                        Rectangle {
                            objectName: "fileBubbleFill"
                            width: parent.width * Math.max(0, Math.min(1, bubbleState.fraction))
                            height: parent.height
                            radius: 2
                            color: bubble.isPeer ? Theme.blue : "#ffffff"
                        }
                    }
                    Text {
                        id: percent
                        objectName: "fileBubblePercent"
                        anchors.verticalCenter: parent.verticalCenter
                        text: bubbleState.percentText
                        font.pixelSize: 12
                        color: bubble.textColor
                    }
                    AbstractButton {
                        id: cancel
                        objectName: "fileBubbleCancel"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        contentItem: Icon {
                            name: "xmark_circle"
                            size: 20
                            color: Theme.red
                        }
                        onClicked: {
                            if (bubble.canCancel)
                                bubble.cancelRequested()
                        }
                    }
                }
                Text {
                    objectName: "fileBubbleStatus"
                    visible: text !== "" && (bubble.status !== "transferring")
                    topPadding: bubbleState.running ? 4 : 0
                    width: parent.width
                    text: bubbleState.statusText
                    font.pixelSize: bubbleState.running ? 11 : 12
                    wrapMode: Text.Wrap
                    color: bubble.secondaryColor
                }
                Text {
                    objectName: "fileBubbleSpeed"
                    visible: text !== ""
                    topPadding: 4
                    width: parent.width
                    text: bubbleState.speedText
                    font.pixelSize: 11
                    color: bubble.secondaryColor
                }
            }
        }
    }
}
