import QtQuick
import Tavlimo

// The side pane while no chat is open: pick a device, or connect the first one.
Rectangle {
    id: placeholder
    required property DeviceListState listState

    signal connectNewDevice()

    objectName: "chatPlaceholder"
    implicitWidth: 400
    implicitHeight: 600
    color: Theme.systemBackground

    Column {
        anchors.centerIn: parent
        width: Math.min(320, parent.width - 32)
        spacing: 12

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 88
            radius: 44
            color: Theme.withAlpha(Theme.primary, 26)
            Icon {
                objectName: "placeholderIcon"
                anchors.centerIn: parent
                name: placeholder.listState.placeholderIcon
                size: 40
                width: size
                height: size
                color: Theme.primary
            }
        }
        Text {
            objectName: "placeholderTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.listState.placeholderTitle
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.label
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.listState.placeholderHint
            font.pixelSize: 14
            color: Theme.secondaryLabel
        }
        FilledButton {
            objectName: "connectNewDevice"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "plus"
            text: AppLocalizations.texts.connectNewDevice
            onClicked: placeholder.connectNewDevice()
        }
    }
}
