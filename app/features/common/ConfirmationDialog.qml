import QtQuick
import QtQuick.Controls
import Tavlimo

// A question with a destructive action and a cancel action. It answers yes only through its
// action button; cancel, Escape and any other way of closing it answer no.
AlertDialog {
    id: dialog
    property string confirmText
    property string cancelText
    // Cancel is the default (bold) action.
    property bool cancelIsDefault: false
    property bool confirmed: false

    signal answered(bool yes)

    actions: [cancelText, confirmText]
    destructiveIndex: 1
    boldIndex: cancelIsDefault ? 0 : -1

    onActionTriggered: (index) => confirmed = index === 1
    onAboutToShow: confirmed = false
    onClosed: answered(confirmed)
}
