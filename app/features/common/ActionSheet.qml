pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The sheet of actions that slides up from the bottom: an optional title and message, the
// actions (destructive ones in red) in one group, and a separate cancel button.
ModalPopup {
    id: sheet
    property string title
    property string message
    // One map per action: "text", and "destructive" and "icon" (optional).
    property var actions: []
    property string cancelText

    signal triggered(int index)
    signal cancelled()

    width: Math.min((parent ? parent.width : 393) - 16, 600)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 8 : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Item {}

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 200; easing.type: Easing.OutCubic }
    }

    contentItem: Column {
        spacing: 8

        Rectangle {
            width: sheet.width
            height: group.implicitHeight
            radius: 14
            color: "#f7f7f7"
            clip: true

            Column {
                id: group
                width: parent.width

                Column {
                    visible: sheet.title !== "" || sheet.message !== ""
                    width: parent.width
                    topPadding: 14
                    bottomPadding: 14
                    spacing: 2
                    Text {
                        visible: sheet.title !== ""
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.title
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.secondaryLabel
                    }
                    Text {
                        visible: sheet.message !== ""
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: sheet.message
                        font.pixelSize: 13
                        color: Theme.secondaryLabel
                    }
                }

                Repeater {
                    model: sheet.actions
                    AbstractButton {
                        id: action
                        required property int index
                        required property var modelData
                        objectName: "sheetAction" + index
                        width: group.width
                        height: 57
                        background: Rectangle {
                            color: action.down ? Theme.pressed : "transparent"
                            Rectangle {
                                width: parent.width
                                height: 0.5
                                color: Theme.separator
                            }
                        }
                        contentItem: Item {
                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Icon {
                                    visible: (action.modelData.icon ?? "") !== ""
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: action.modelData.icon ?? ""
                                    size: 22
                                    width: visible ? size : 0
                                    height: size
                                    color: actionText.color
                                }
                                Text {
                                    id: actionText
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: action.modelData.text
                                    font.pixelSize: 20
                                    color: action.modelData.destructive ? Theme.red : Theme.tint
                                }
                            }
                        }
                        onClicked: {
                            sheet.triggered(action.index)
                            sheet.close()
                        }
                    }
                }
            }
        }

        AbstractButton {
            id: cancel
            objectName: "sheetCancel"
            width: sheet.width
            height: 57
            background: Rectangle {
                radius: 14
                color: cancel.down ? Theme.pressed : "#ffffff"
            }
            contentItem: Text {
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: sheet.cancelText
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.tint
            }
            onClicked: {
                sheet.cancelled()
                sheet.close()
            }
        }
    }
}
