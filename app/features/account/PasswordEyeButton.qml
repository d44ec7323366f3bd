import QtQuick
import QtQuick.Controls
import Tavlimo

// The eye at the end of a password field: an open eye while the password is hidden, a struck
// one while it shows. It stays usable while the form is busy.
AbstractButton {
    id: button
    property bool hidden: true

    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true

    contentItem: Icon {
        name: button.hidden ? "eye" : "eye_slash"
        size: 20
        width: size
        height: size
        color: Theme.secondaryLabel
    }
}
