pragma ComponentBehavior: Bound
import QtQuick
import Tavlimo

// The other local addresses under which this device can be reached.
Card {
    id: card
    required property ConnectionScreenState connection

    objectName: "otherAddressesCard"

    Column {
        width: parent.width
        spacing: 4
        Text {
            width: parent.width
            text: AppLocalizations.texts.otherAddressesLabel
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
        Repeater {
            model: card.connection.otherAddresses
            AddressRow {
                required property string modelData
                width: card.width - 2 * card.padding
                connection: card.connection
                address: modelData
            }
        }
    }
}
