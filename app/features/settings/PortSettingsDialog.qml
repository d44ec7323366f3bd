import QtQuick
import QtQuick.Controls
import Tavlimo

// The port dialog: the first port the server tries and how many it tries, saved together. It
// stays open with what was typed while the values are refused.
ModalPopup {
    id: dialog
    property SettingsScreenState settingsState

    function openFor(state) {
        dialog.settingsState = state
        portField.text = state.initialPortValue()
        attemptsField.text = state.maxPortAttemptsValue()
        dialog.open()
    }

    width: Math.min(300, (parent ? parent.width : 320) - 48)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        radius: 14
        color: "#f2f2f2"
    }

    component NumberField: TextField {
        width: parent.width
        inputMethodHints: Qt.ImhDigitsOnly
        font.pixelSize: 15
        color: Theme.label
        placeholderTextColor: Theme.secondaryLabel
        leftPadding: 10
        rightPadding: 10
        background: Rectangle {
            implicitHeight: 34
            radius: 8
            color: "#ffffff"
            border.width: 1
            border.color: "#d1d1d6"
        }
    }

    contentItem: Column {
        width: dialog.width

        Column {
            x: 16
            width: parent.width - 32
            topPadding: 20
            bottomPadding: 16
            spacing: 10

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppLocalizations.texts.portSettings
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.label
            }
            NumberField {
                id: portField
                objectName: "initialPortField"
                placeholderText: AppLocalizations.texts.initialPort
            }
            NumberField {
                id: attemptsField
                objectName: "maxPortAttemptsField"
                placeholderText: AppLocalizations.texts.maxPortAttempts
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.portSettingsNote
                font.pixelSize: 13
                color: Theme.grey
            }
        }

        Row {
            width: parent.width
            Repeater {
                model: [AppLocalizations.texts.cancel, AppLocalizations.texts.save]
                AbstractButton {
                    id: action
                    required property int index
                    required property string modelData
                    objectName: index === 0 ? "portCancel" : "portSave"
                    width: dialog.width / 2
                    height: 44
                    text: modelData
                    background: Rectangle {
                        color: action.down ? Theme.pressed : "transparent"
                        Rectangle { width: parent.width; height: 0.5; color: Theme.separator }
                        Rectangle { visible: action.index > 0; width: 0.5; height: parent.height; color: Theme.separator }
                    }
                    contentItem: Text {
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: action.text
                        font.pixelSize: 17
                        font.weight: action.index === 1 ? Font.DemiBold : Font.Normal
                        color: Theme.tint
                    }
                    onClicked: {
                        if (action.index === 0)
                            dialog.close()
                        else if (dialog.settingsState.savePortSettings(portField.text, attemptsField.text))
                            dialog.close()
                    }
                }
            }
        }
    }
}
