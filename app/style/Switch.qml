import QtQuick
import QtQuick.Templates as T

// The 51 × 31 green switch.
T.Switch {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding,
                            implicitIndicatorWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    indicator: Rectangle {
        implicitWidth: 51
        implicitHeight: 31
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? "#34c759" : "#e9e9eb"
        opacity: control.enabled ? 1.0 : 0.5

        Rectangle {
            width: 27
            height: 27
            radius: 13.5
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "#ffffff"
            border.color: "#d1d1d6"
            border.width: 0.5
            Behavior on x { NumberAnimation { duration: 150 } }
        }
    }

    contentItem: Item {}
}
