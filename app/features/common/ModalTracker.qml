pragma Singleton
import QtQuick

// How many of the kit's dialogs and modal sheets are open over the window. A list beside its
// detail waits with a push while one is (AdaptiveMasterDetail).
QtObject {
    property int openCount: 0
    readonly property bool anyOpen: openCount > 0
}
