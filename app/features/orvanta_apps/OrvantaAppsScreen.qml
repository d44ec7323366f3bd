import QtQuick
import QtQuick.Controls
import Tavlimo

// The maker's apps, with this application among them.
NavigationPage {
    id: screen
    objectName: "orvantaAppsScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.orvantaAppsTitle

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: readable.implicitHeight + 44
        boundsBehavior: Flickable.StopAtBounds

        ReadableSafeArea {
            id: readable
            y: 20
            width: scroller.width
            implicitHeight: section.implicitHeight

            OrvantaAppsSection {
                id: section
                width: readable.contentWidth
                services: screen.services
                currentAppId: "tavlimo"
                position: "apps_screen"
            }
        }
    }
}
