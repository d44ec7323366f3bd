import QtQuick
import Tavlimo

// An inset grouped section: a small grey header, a rounded card of rows (InsetRow) with
// hairlines between them, and an optional footer.
Column {
    id: section
    property string header
    property string footer
    default property alias rows: card.data

    width: parent ? parent.width : 300
    spacing: 6

    Text {
        visible: section.header !== ""
        x: Theme.margin * 2
        width: section.width - 4 * Theme.margin
        text: section.header
        font.pixelSize: 13
        color: Theme.secondaryLabel
        wrapMode: Text.Wrap
    }

    Rectangle {
        x: Theme.margin
        width: section.width - 2 * Theme.margin
        implicitWidth: 300
        height: card.implicitHeight
        radius: Theme.cornerRadius
        color: Theme.cardBackground
        clip: true

        Column {
            id: card
            width: parent.width
        }
    }

    Text {
        visible: section.footer !== ""
        x: Theme.margin * 2
        width: section.width - 4 * Theme.margin
        text: section.footer
        font.pixelSize: 13
        color: Theme.secondaryLabel
        wrapMode: Text.Wrap
    }
}
