import QtQuick
import QtQuick.Controls

// The base of the kit's dialogs and sheets: modal and dimmed over the whole window, counted by
// ModalTracker while open.
Popup {
    id: popup

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true

    Overlay.modal: Rectangle { color: "#66000000" }

    property ModalCount modalCount: ModalCount { popup: popup }
}
