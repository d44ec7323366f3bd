import QtQuick
import QtQuick.Controls
import Tavlimo

// The send-code control at the end of a code or e-mail field: a small spinner while the
// request runs, else a text button, grey while the countdown runs.
Item {
    id: control
    property string label
    property bool sending: false
    property bool counting: false
    property bool usable: true
    property int fontSize: 15
    property real spinnerDiameter: 18

    signal activated()

    implicitWidth: sending ? spinnerDiameter : button.implicitWidth
    implicitHeight: 44

    Spinner {
        anchors.centerIn: parent
        running: control.sending
        diameter: control.spinnerDiameter
    }
    TextButton {
        id: button
        objectName: "sendCodeButton"
        visible: !control.sending
        anchors.verticalCenter: parent.verticalCenter
        text: control.label
        fontSize: control.fontSize
        tint: control.counting ? "#c7c7cc" : Theme.tint
        enabled: control.usable
        onClicked: control.activated()
    }
}
