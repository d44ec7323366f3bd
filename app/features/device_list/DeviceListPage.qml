import QtQuick
import QtQuick.Controls
import Tavlimo

// The list of devices: the section header, one row per device (or the empty-state card),
// pull-to-refresh.
NavigationPage {
    id: page
    objectName: "deviceListPage"
    required property DeviceListState listState
    readonly property bool wideWindow: listState.layout.isWide(Window.width)

    title: AppLocalizations.texts.deviceList
    largeTitle: true

    ListView {
        id: list
        objectName: "deviceListView"
        anchors.fill: parent
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: page.listState.devices
        spacing: 8
        topMargin: refresher.refreshing ? 44 : 0
        Behavior on topMargin { NumberAnimation { duration: 150 } }

        header: Column {
            width: list.width
            bottomPadding: 8
            Text {
                x: Theme.margin * 2
                topPadding: 4
                bottomPadding: 6
                text: AppLocalizations.texts.availableDevices
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
            DeviceEmptyCard {
                visible: page.listState.empty
                x: page.wideWindow ? 10 : Theme.margin
                width: list.width - 2 * x
                wideWindow: page.wideWindow
                listState: page.listState
            }
        }

        delegate: DeviceRow {
            x: page.wideWindow ? 10 : Theme.margin
            width: list.width - 2 * x
            listState: page.listState
        }

        footer: Item {
            width: list.width
            height: 20
        }
    }

    PullToRefresh {
        id: refresher
        flickable: list
        refreshing: page.listState.loading
        onRefreshRequested: page.listState.refresh()
    }
}
