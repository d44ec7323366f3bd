import QtQuick
import Tavlimo

// A rounded block of a clipboard page holding its children in a column; each child takes the
// card's inner width.
Rectangle {
    id: card
    property real spacing: 12
    default property alias content: column.data

    width: parent ? parent.width : 300
    implicitWidth: 300
    implicitHeight: column.implicitHeight + 32
    radius: 10
    color: Theme.systemBackground

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: card.spacing
    }
}
