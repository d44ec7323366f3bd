import QtQuick
import QtQuick.Controls
import Tavlimo

// The what's-new popup: the version's changelog over the whole window, closed with its one
// button. A tapped link opens in the browser.
Popup {
    id: dialog
    objectName: "changelogDialog"
    required property ChangelogDialogViewModel viewModel

    readonly property real windowWidth: parent ? parent.width : 393
    readonly property real windowHeight: parent ? parent.height : 852

    modal: true
    dim: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    width: Math.min(windowWidth * 0.88, 500)
    height: Math.min(content.implicitHeight, windowHeight * 0.7)
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2

    Overlay.modal: Rectangle { color: "#66000000" }

    background: Rectangle {
        radius: 14
        color: "#ffffff"
        border.color: "#14000000"
        border.width: 1
    }

    contentItem: Column {
        id: content

        Item {
            width: dialog.width
            height: header.implicitHeight + 32
            Column {
                id: header
                x: 20
                y: 16
                width: parent.width - 40
                spacing: 4
                Text {
                    objectName: "changelogTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.viewModel.title
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.label
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "changelogVersion"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.viewModel.versionLine
                    font.pixelSize: 14
                    color: Theme.grey
                }
            }
        }

        Rectangle { width: dialog.width; height: 0.5; color: Theme.separator }

        Flickable {
            id: scroller
            objectName: "changelogScroller"
            width: dialog.width
            height: Math.min(body.implicitHeight + 40,
                             dialog.windowHeight * 0.7 - header.implicitHeight - 32 - footer.height - 1)
            contentHeight: body.implicitHeight + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Text {
                id: body
                objectName: "changelogText"
                x: 24
                y: 16
                width: scroller.width - 48
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                text: dialog.viewModel.html
                color: Theme.label
                onLinkActivated: (link) => dialog.viewModel.openLink(link)
            }
        }

        Rectangle { width: dialog.width; height: 0.5; color: Theme.separator }

        AbstractButton {
            id: footer
            objectName: "changelogOk"
            width: dialog.width
            height: 50
            text: dialog.viewModel.okText
            background: Rectangle { color: footer.down ? "#e5e5ea" : "transparent"; radius: 14 }
            contentItem: Text {
                text: footer.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.tint
            }
            onClicked: dialog.close()
        }
    }
}
