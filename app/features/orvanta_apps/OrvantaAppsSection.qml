pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The maker's app list as a card of rows; nothing at all while the list is empty.
Column {
    id: section
    required property ScreenServices services
    required property string currentAppId
    required property string position

    objectName: "orvantaAppsSection"
    visible: !sectionState.empty
    spacing: 8

    OrvantaAppsSectionState {
        id: sectionState
        objectName: "orvantaAppsSectionState"
        services: section.services
        texts: section.AppLocalizations.texts
        currentAppId: section.currentAppId
        position: section.position
    }

    Component.onCompleted: sectionState.mount()
    Component.onDestruction: sectionState.unmount()

    Text {
        x: Theme.margin * 2
        width: section.width - 4 * Theme.margin
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.orvantaAppsHeader
        font.pixelSize: 13
        color: Theme.secondaryLabel
    }

    Rectangle {
        x: Theme.margin
        width: section.width - 2 * Theme.margin
        implicitWidth: 300
        height: rows.implicitHeight
        radius: 10
        color: Theme.cardBackground
        clip: true

        Column {
            id: rows
            width: parent.width
            Repeater {
                model: sectionState.apps
                OrvantaAppRow {
                    width: rows.width
                    onOpened: (appId) => sectionState.open(appId)
                }
            }
        }
    }
}
