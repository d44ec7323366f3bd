import QtQuick

// Keeps a page's content readable in a wide window: the content gets min(available width,
// `maxWidth`), centred at the top, and the full height.
Item {
    id: area
    property real maxWidth: 680
    readonly property real contentWidth: inner.width
    default property alias content: inner.data

    implicitWidth: 393
    implicitHeight: inner.childrenRect.height

    Item {
        id: inner
        objectName: "readableContent"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(area.width, area.maxWidth)
        height: area.height
    }
}
