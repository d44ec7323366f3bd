import QtQuick
import QtQuick.Controls
import Tavlimo

// The search of the file list: a name field and the kind chosen in the kind selector. Typing
// stores the text at once; search filters the side, cancel filters nothing.
ModalPopup {
    id: dialog
    required property FileListState listState

    signal kindSelectorRequested()

    objectName: "fileSearchDialog"
    width: Math.min(300, (parent ? parent.width : 320) - 48)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 - 60 : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 14
        color: "#f2f2f2"
    }

    // The field opens empty each time; the stored text keeps its last value until typed into.
    onAboutToShow: field.text = ""

    contentItem: Column {
        width: dialog.width

        Column {
            x: 16
            width: parent.width - 32
            topPadding: 20
            bottomPadding: 16
            spacing: 12
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppLocalizations.texts.search
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.label
            }
            TextField {
                id: field
                objectName: "fileSearchField"
                width: parent.width
                placeholderText: AppLocalizations.texts.enterFileName
                font.pixelSize: 15
                onTextEdited: dialog.listState.searchText = text
            }
            TextButton {
                objectName: "fileKindButton"
                anchors.horizontalCenter: parent.horizontalCenter
                iconName: "chevron_down"
                iconAfter: true
                iconSize: 16
                fontSize: 15
                text: AppLocalizations.texts.fileType + ": " + dialog.listState.selectedKindLabel
                onClicked: dialog.kindSelectorRequested()
            }
        }

        Row {
            width: parent.width
            Repeater {
                model: [AppLocalizations.texts.cancel, AppLocalizations.texts.search]
                AbstractButton {
                    id: action
                    required property int index
                    required property string modelData
                    objectName: "fileSearchAction" + index
                    width: dialog.width / 2
                    height: 44
                    background: Rectangle {
                        color: action.down ? Theme.pressed : "transparent"
                        Rectangle { width: parent.width; height: 0.5; color: Theme.separator }
                        Rectangle { visible: action.index > 0; width: 0.5; height: parent.height; color: Theme.separator }
                    }
                    contentItem: Text {
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: action.modelData
                        font.pixelSize: 17
                        font.weight: action.index === 1 ? Font.DemiBold : Font.Normal
                        color: Theme.tint
                    }
                    onClicked: {
                        dialog.close()
                        if (action.index === 1)
                            dialog.listState.search()
                    }
                }
            }
        }
    }
}
