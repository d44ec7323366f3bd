import QtQuick
import QtQuick.Controls
import Tavlimo

// The home shell: five tabs with one navigation stack each, under a bottom tab bar in a narrow
// window and beside a side rail from 600 wide. The tab area is rebuilt whenever the tab
// changes (the page left goes with everything pushed in it) and kept when the layout changes.
Item {
    id: home
    objectName: "homeScreen"
    required property MyAppState appState
    readonly property bool rail: homeState.usesRail(Window.width)

    implicitWidth: 393
    implicitHeight: 852

    HomeScreenState {
        id: homeState
        objectName: "homeScreenState"
        services: home.appState.screens
        texts: home.AppLocalizations.texts
    }

    Component.onCompleted: {
        home.appState.attachHome(homeState)
        homeState.mount()
    }
    Component.onDestruction: homeState.unmount()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    SideRail {
        id: sideRail
        visible: home.rail
        width: Theme.railWidth
        height: parent.height
        destinations: homeState.destinations
        currentIndex: homeState.currentTab
        onSelected: (index) => homeState.selectTab(index)
    }

    Item {
        id: tabArea
        objectName: "tabArea"
        x: home.rail ? Theme.railWidth : 0
        width: parent.width - x
        height: parent.height - (home.rail ? 0 : tabBar.height)

        Loader {
            id: tabHost
            objectName: "tabHost"
            anchors.fill: parent
            sourceComponent: [devicesTab, connectionTab, clipboardTab, filesTab, settingsTab][homeState.currentTab]
        }
    }

    BottomTabBar {
        id: tabBar
        visible: !home.rail
        anchors.bottom: parent.bottom
        width: parent.width
        height: Theme.tabBarHeight
        destinations: homeState.destinations
        currentIndex: homeState.currentTab
        onSelected: (index) => homeState.selectTab(index)
    }

    Component {
        id: devicesTab
        NavigationStack {
            objectName: "devicesStack"
            initialItem: DeviceListScreen {
                services: home.appState.screens
                onConnectNewDevice: homeState.openConnectionTab()
            }
        }
    }
    Component {
        id: connectionTab
        NavigationStack {
            objectName: "connectionStack"
            initialItem: ConnectionScreen {
                services: home.appState.screens
            }
        }
    }
    Component {
        id: clipboardTab
        NavigationStack {
            objectName: "clipboardStack"
            initialItem: ClipboardHomeScreen {
                services: home.appState.screens
            }
        }
    }
    Component {
        id: filesTab
        NavigationStack {
            objectName: "filesStack"
            initialItem: FileManagerScreen {
                services: home.appState.screens
                onConnectDevice: homeState.openConnectionTab()
            }
        }
    }
    Component {
        id: settingsTab
        NavigationStack {
            objectName: "settingsStack"
            initialItem: SettingsScreen {
                services: home.appState.screens
                onLanguageChanged: (language) => home.appState.changeLocale(language)
            }
        }
    }
}
