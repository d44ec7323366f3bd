import QtQuick
import Tavlimo

// The first page of a tab whose screen is not there yet: its navigation bar and title only.
NavigationPage {
    objectName: "emptyTabPage"
    largeTitle: true
}
