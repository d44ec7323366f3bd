import QtQuick
import Tavlimo

// The only row while no device is known: what to do, and a refresh (a spinner while it runs).
Rectangle {
    id: card
    required property DeviceListState listState
    property bool wideWindow: false

    objectName: "deviceEmptyCard"
    implicitWidth: 300
    // Margins of 20 by 40 in a wide window, 60 on every side otherwise.
    implicitHeight: column.implicitHeight + 2 * column.y
    radius: Theme.cornerRadius
    color: Theme.cardBackground

    Column {
        id: column
        x: card.wideWindow ? 20 : 60
        width: card.width - 2 * x
        y: card.wideWindow ? 40 : 60
        spacing: 10

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "phone"
            size: card.wideWindow ? 44 : 60
            width: size
            height: size
            color: Theme.grey
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.noDevicesDiscovered
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.label
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.deviceOfflineMessage
            font.pixelSize: 15
            color: Theme.grey
        }
        Item {
            width: parent.width
            height: 44
            Spinner {
                objectName: "emptyStateSpinner"
                anchors.centerIn: parent
                running: card.listState.loading
            }
            TextButton {
                objectName: "emptyStateRefresh"
                visible: !card.listState.loading
                anchors.centerIn: parent
                text: AppLocalizations.texts.refresh
                onClicked: card.listState.refresh()
            }
        }
    }
}
