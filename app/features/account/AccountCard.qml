import QtQuick
import Tavlimo

// The rounded white card that holds an account form's fields.
Rectangle {
    default property alias fields: column.data

    width: parent ? parent.width : 300
    implicitHeight: column.implicitHeight
    radius: Theme.cornerRadius
    color: Theme.cardBackground
    clip: true

    Column {
        id: column
        width: parent.width
    }
}
