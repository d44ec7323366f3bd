pragma Singleton
import QtQuick

// The light, iOS-like palette and measures every view uses. Colours that mark a state
// (online, unverified, offline, error, transitional) are the platform's system colours.
QtObject {
    readonly property color groupedBackground: "#f2f2f7"
    readonly property color systemBackground: "#ffffff"
    readonly property color cardBackground: "#ffffff"
    readonly property color barBackground: "#f9f9f9"
    readonly property color label: "#000000"
    readonly property color secondaryLabel: "#8a8a8e"
    readonly property color separator: "#c6c6c8"
    readonly property color inactive: "#999999"
    readonly property color tint: "#007aff"
    readonly property color primary: tint
    readonly property color blue: "#007aff"
    readonly property color green: "#34c759"
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property color grey: "#8e8e93"
    readonly property color purple: "#af52de"
    readonly property color brown: "#a2845e"
    readonly property color pressed: "#e5e5ea"
    readonly property int margin: 16
    readonly property int cornerRadius: 10
    readonly property int bodySize: 17
    readonly property int largeTitleSize: 34
    readonly property int tabBarHeight: 56
    readonly property int railWidth: 92
    readonly property int navigationBarHeight: 44
    readonly property int animationMs: 160

    // The colour of a word that the view models use: "green", "orange", "grey", "red", "blue",
    // "purple", "brown".
    function stateColor(name: string): color {
        switch (name) {
        case "green": return green
        case "orange": return orange
        case "red": return red
        case "blue": return blue
        case "purple": return purple
        case "brown": return brown
        default: return grey
        }
    }

    // `base` at `alpha` of 255: the designs give translucent marks as an alpha out of 255.
    // `base` must be a colour (a theme colour or `Qt.color(…)`): Qt 6.4 does not convert a
    // string given for a typed colour parameter, and "#rrggbb" comes out black.
    function withAlpha(base: color, alpha: int): color {
        return Qt.rgba(base.r, base.g, base.b, alpha / 255)
    }
}
