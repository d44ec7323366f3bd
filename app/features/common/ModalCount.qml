import QtQuick
import QtQuick.Templates as T

// Counts its popup in ModalTracker while the popup is open.
QtObject {
    id: count
    required property T.Popup popup
    property bool counted: false

    function take() {
        if (!counted) {
            counted = true
            ModalTracker.openCount += 1
        }
    }
    function release() {
        if (counted) {
            counted = false
            ModalTracker.openCount -= 1
        }
    }

    property Connections watcher: Connections {
        target: count.popup
        function onOpened() { count.take() }
        function onClosed() { count.release() }
    }
    Component.onDestruction: release()
}
