import QtQuick
import QtQuick.Controls

// The six-digit code, large enough to read from across the desk, the connections waiting for it
// and the one way out: turning them all away. There is no accept button; the code is accepted
// only by typing it on the other device.
Popup {
    id: dialog
    objectName: "verificationDialog"
    required property var viewModel

    modal: true
    closePolicy: Popup.NoAutoClose
    width: Math.min(parent ? parent.width - 48 : 320, 320)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 20

    background: Rectangle {
        radius: 14
        color: "#ffffff"
    }

    contentItem: Column {
        spacing: 14

        Text {
            objectName: "titleText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: dialog.viewModel.title
            font.pixelSize: 17
            font.bold: true
            color: "#000000"
        }

        Text {
            objectName: "promptText"
            visible: !dialog.viewModel.hasDevices
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.viewModel.promptText
            font.pixelSize: 14
            color: "#3c3c43"
        }

        Rectangle {
            objectName: "devicePanel"
            visible: dialog.viewModel.hasDevices
            width: parent.width
            implicitWidth: 280
            height: deviceColumn.implicitHeight + 16
            radius: 10
            color: "#f2f2f7"

            Column {
                id: deviceColumn
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 8

                Repeater {
                    model: dialog.viewModel.devices
                    delegate: Row {
                        id: row
                        required property var modelData
                        spacing: 10
                        width: deviceColumn.width

                        Text {
                            text: row.modelData.icon
                            font.pixelSize: 26
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            width: row.width - 40
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                objectName: "deviceName"
                                width: parent.width
                                elide: Text.ElideRight
                                text: row.modelData.name
                                font.pixelSize: 15
                                font.bold: true
                                color: "#000000"
                            }
                            Text {
                                visible: row.modelData.ip !== ""
                                text: "IP: " + row.modelData.ip
                                font.pixelSize: 12
                                color: "#8e8e93"
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "codeText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: dialog.viewModel.code
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: 8
            color: "#000000"
        }

        Text {
            objectName: "hintText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.viewModel.hintText
            font.pixelSize: 13
            color: "#3c3c43"
        }

        Button {
            id: rejectButton
            objectName: "rejectButton"
            width: parent.width
            text: dialog.viewModel.rejectLabel
            onClicked: dialog.viewModel.reject()
            contentItem: Text {
                text: rejectButton.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                color: "#ff3b30"
            }
            background: Rectangle {
                implicitHeight: 44
                radius: 10
                color: rejectButton.down ? "#e5e5ea" : "#f2f2f7"
            }
        }
    }
}
