import QtQuick
import Tavlimo

// The QR code of the connection address on its white square, and below it the address itself.
Card {
    id: card
    required property ConnectionScreenState connection

    objectName: "qrCard"

    Column {
        width: parent.width
        spacing: 12

        Rectangle {
            objectName: "qrSquare"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 210 + 32
            height: 210 + 32
            color: "#ffffff"

            ConnectionQrCode {
                id: code
                objectName: "connectionQrCode"
                x: 16
                y: 16
                width: 210
                height: 210
                visible: valid
                text: card.connection.connectionAddress
            }
            Item {
                visible: !code.valid
                x: 16
                y: 16
                width: 210
                height: 210
                Icon {
                    objectName: "qrWarning"
                    anchors.centerIn: parent
                    name: "warning_triangle"
                    size: 48
                    width: size
                    height: size
                    color: Theme.red
                }
            }
        }

        Text {
            width: parent.width
            text: AppLocalizations.texts.primaryAddressLabel
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
        AddressRow {
            width: parent.width
            connection: card.connection
            address: card.connection.connectionAddress
            primary: true
        }
    }
}
