import QtQuick
import Tavlimo

// A white rounded card of the grouped look; its content is laid out by the user.
Rectangle {
    id: card
    property real padding: 16
    default property alias content: inner.data

    implicitWidth: 300
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: Theme.cornerRadius
    color: Theme.cardBackground

    Item {
        id: inner
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
}
