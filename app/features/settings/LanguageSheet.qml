pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The language popup: "system" and the eight languages, the chosen one marked; a choice takes
// effect at once and the popup stays until Done.
BottomSheet {
    id: sheet
    required property SettingsScreenState settingsState

    sheetHeight: (parent ? parent.height : 852) * 0.7

    Item {
        anchors.fill: parent

        Item {
            id: header
            width: parent.width
            height: 44
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: AppLocalizations.texts.chooseLanguage
                font.pixelSize: 20
                font.weight: Font.Bold
                color: Theme.label
            }
            TextButton {
                objectName: "languageDone"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: AppLocalizations.texts.done
                onClicked: sheet.close()
            }
        }

        ListView {
            id: list
            objectName: "languageList"
            anchors.top: header.bottom
            anchors.topMargin: 8
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            spacing: 8
            model: sheet.settingsState.languageOptions
            delegate: AbstractButton {
                id: entry
                required property var modelData
                readonly property bool selected: modelData.selected
                objectName: "language_" + modelData.code
                x: 16
                width: list.width - 32
                height: 56
                background: Rectangle {
                    radius: 12
                    color: entry.selected ? Theme.withAlpha(Theme.blue, 20) : Theme.cardBackground
                    border.width: entry.selected ? 1.5 : 1
                    border.color: entry.selected ? Theme.blue : "#d1d1d6"
                }
                contentItem: Item {
                    Icon {
                        id: phone
                        visible: entry.modelData.badge === ""
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        name: "phone"
                        size: 22
                        width: size
                        height: size
                        color: entry.selected ? Theme.blue : Theme.grey
                    }
                    Rectangle {
                        visible: entry.modelData.badge !== ""
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22
                        height: 22
                        radius: 11
                        color: entry.selected ? Theme.blue : Theme.grey
                        Text {
                            anchors.centerIn: parent
                            text: entry.modelData.badge
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            color: "#ffffff"
                        }
                    }
                    Column {
                        x: 50
                        width: parent.width - x - 44
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            elide: Text.ElideRight
                            text: entry.modelData.name
                            font.pixelSize: 16
                            font.weight: entry.selected ? Font.DemiBold : Font.Normal
                            color: entry.selected ? Theme.blue : Theme.label
                        }
                        Text {
                            visible: entry.modelData.englishName !== ""
                            width: parent.width
                            elide: Text.ElideRight
                            text: entry.modelData.englishName
                            font.pixelSize: 13
                            color: Theme.secondaryLabel
                        }
                    }
                    Icon {
                        visible: entry.selected
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark"
                        size: 20
                        width: size
                        height: size
                        color: Theme.blue
                    }
                }
                onClicked: sheet.settingsState.changeLanguage(entry.modelData.code)
            }
        }
    }
}
