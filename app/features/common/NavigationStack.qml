import QtQuick
import QtQuick.Controls

// The navigation stack of one tab (or of the whole window): pages pushed from its first page
// stay inside it. Every pop is reported with whether a page is left below.
StackView {
    id: stack
    property int lastDepth: 0

    signal popped(bool pageBelow)

    clip: true

    // The back button of a page's navigation bar.
    function goBack() {
        if (depth > 1)
            pop()
    }

    onDepthChanged: {
        if (depth < lastDepth)
            popped(depth > 0)
        lastDepth = depth
    }
    Component.onCompleted: lastDepth = depth
}
