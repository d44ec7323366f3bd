pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The centred alert: a title (with an optional icon before it), a text, optional content below
// the text and a row (or, for three or more, a column) of actions. A tap on an action reports
// its index and closes the dialog, unless it is the one action that keeps it open.
ModalPopup {
    id: dialog
    property string title
    property string text
    property var actions: []
    // The action drawn in red, or -1.
    property int destructiveIndex: -1
    // The action drawn bold (the default action), or -1.
    property int boldIndex: -1
    // The action after which the dialog stays open, or -1.
    property int stayOpenIndex: -1
    property string titleIcon
    property color titleIconColor: Theme.green
    // Items shown between the text and the actions.
    default property alias body: bodyArea.data

    signal actionTriggered(int index)

    width: Math.min(270, (parent ? parent.width : 320) - 48)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        radius: 14
        color: "#f2f2f2"
    }

    contentItem: Column {
        width: dialog.width

        Item {
            width: parent.width
            height: texts.implicitHeight + 40
            Column {
                id: texts
                x: 16
                y: 20
                width: parent.width - 32
                spacing: 4
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Icon {
                        visible: dialog.titleIcon !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        name: dialog.titleIcon
                        size: 20
                        width: visible ? size : 0
                        height: size
                        color: dialog.titleIconColor
                    }
                    Text {
                        objectName: "alertTitle"
                        width: Math.min(implicitWidth, texts.width - (dialog.titleIcon !== "" ? 26 : 0))
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: dialog.title
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: Theme.label
                    }
                }
                Text {
                    objectName: "alertText"
                    visible: dialog.text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: dialog.text
                    font.pixelSize: 13
                    color: Theme.label
                }
                Item {
                    id: bodyArea
                    visible: children.length > 0
                    width: parent.width
                    height: childrenRect.height
                }
            }
        }

        Grid {
            id: actionGrid
            width: parent.width
            // Two actions share a line only when both labels fit their half, as on the phone.
            readonly property bool sideBySide: dialog.actions.length === 2
                && dialog.actions.every((label) => actionMetrics.advanceWidth(label) <= width / 2 - 16)
            columns: sideBySide ? 2 : 1

            FontMetrics {
                id: actionMetrics
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }

            Repeater {
                model: dialog.actions
                AbstractButton {
                    id: action
                    required property int index
                    required property string modelData
                    objectName: "alertAction" + index
                    width: actionGrid.width / actionGrid.columns
                    height: Math.max(44, contentItem.implicitHeight + 16)
                    text: modelData
                    background: Rectangle {
                        color: action.down ? Theme.pressed : "transparent"
                        Rectangle {
                            width: parent.width
                            height: 0.5
                            color: Theme.separator
                        }
                        Rectangle {
                            visible: actionGrid.columns > 1 && action.index > 0
                            width: 0.5
                            height: parent.height
                            color: Theme.separator
                        }
                    }
                    contentItem: Text {
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: action.text
                        wrapMode: Text.Wrap
                        font.pixelSize: 17
                        font.weight: action.index === dialog.boldIndex ? Font.DemiBold : Font.Normal
                        color: action.index === dialog.destructiveIndex ? Theme.red : Theme.tint
                    }
                    onClicked: {
                        dialog.actionTriggered(action.index)
                        if (action.index !== dialog.stayOpenIndex)
                            dialog.close()
                    }
                }
            }
        }
    }
}
