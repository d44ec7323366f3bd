pragma Singleton
import QtQuick

// The light, iOS-like palette and measures every view uses.
QtObject {
    readonly property color groupedBackground: "#f2f2f7"
    readonly property color cardBackground: "#ffffff"
    readonly property color label: "#000000"
    readonly property color secondaryLabel: "#8a8a8e"
    readonly property color separator: "#c6c6c8"
    readonly property color tint: "#007aff"
    readonly property color green: "#34c759"
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property color grey: "#8e8e93"
    readonly property int margin: 16
    readonly property int cornerRadius: 10
    readonly property int bodySize: 17
    readonly property int largeTitleSize: 34
}
