import QtQuick
import QtQuick.Templates as T

// A plain tinted text button, as on the phone.
T.Button {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 8
    horizontalPadding: 14
    font.pixelSize: 17

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? (control.highlighted ? "#ffffff" : "#007aff") : "#8e8e93"
        opacity: control.down ? 0.4 : 1.0
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 44
        implicitHeight: 44
        radius: 10
        color: control.highlighted ? "#007aff" : "transparent"
    }
}
