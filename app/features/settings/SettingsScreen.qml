pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavlimo

// The page of the settings tab: the account entry, the network port, the language, the log-in
// item, the pages behind them and this device's information. Every value comes from the
// page's state, which reads it afresh from the core each time the page is created.
NavigationPage {
    id: screen
    objectName: "settingsScreen"
    required property ScreenServices services

    // The root view's locale switch, with a bare language code.
    signal languageChanged(string language)

    title: AppLocalizations.texts.settings

    SettingsScreenState {
        id: settingsState
        objectName: "settingsState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onAlertRequested: (title, text, button) => alert.show(title, text, button)
        onLocaleRequested: (language) => screen.languageChanged(language)
    }

    Component.onCompleted: settingsState.mount()
    Component.onDestruction: settingsState.unmount()

    function push(component) {
        const stack = screen.enclosingStack()
        if (stack)
            stack.push(component)
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentHeight: readable.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds

        ReadableSafeArea {
            id: readable
            width: scroller.width
            implicitHeight: sections.implicitHeight

            Column {
                id: sections
                width: readable.contentWidth
                topPadding: 8
                spacing: 22

                InsetSection {
                    AccountEntryCard {
                        services: screen.services
                    }
                }

                InsetSection {
                    header: AppLocalizations.texts.networkSettings
                    InsetRow {
                        objectName: "portRow"
                        iconName: "wifi"
                        title: AppLocalizations.texts.portSettings
                        detail: settingsState.portText
                        chevron: true
                        last: true
                        onClicked: portDialog.openFor(settingsState)
                    }
                }

                InsetSection {
                    header: AppLocalizations.texts.appSettings
                    InsetRow {
                        objectName: "languageRow"
                        iconName: "globe"
                        title: AppLocalizations.texts.languageSettings
                        detail: settingsState.languageName
                        chevron: true
                        onClicked: languageSheet.open()
                    }
                    InsetRow {
                        objectName: "launchAtStartupRow"
                        visible: settingsState.launchAtStartupKnown
                        height: visible ? implicitHeight : 0
                        iconName: "power"
                        title: AppLocalizations.texts.launchAtStartup
                        Switch {
                            objectName: "launchAtStartupSwitch"
                            checked: settingsState.launchAtStartup
                            onToggled: settingsState.setLaunchAtStartup(checked)
                        }
                    }
                    InsetRow {
                        objectName: "trustedDevicesRow"
                        iconName: "lock_shield"
                        title: AppLocalizations.texts.trustedDevices
                        chevron: true
                        onClicked: screen.push(trustedDevicesPage)
                    }
                    InsetRow {
                        id: privacyRow
                        objectName: "privacyRow"
                        iconName: "shield"
                        title: AppLocalizations.texts.privacyPolicy
                        chevron: true
                        onClicked: settingsState.openPrivacyPolicy(privacyRow)
                    }
                    InsetRow {
                        objectName: "contactRow"
                        iconName: "envelope"
                        title: AppLocalizations.texts.contactUs
                        chevron: true
                        onClicked: screen.push(contactPage)
                    }
                    InsetRow {
                        objectName: "orvantaAppsRow"
                        iconName: "squares_four"
                        title: AppLocalizations.texts.orvantaAppsTitle
                        subtitle: AppLocalizations.texts.orvantaAppsSubtitle
                        chevron: true
                        last: true
                        onClicked: screen.push(appsPage)
                    }
                }

                InsetSection {
                    header: AppLocalizations.texts.deviceInfo
                    InsetRow {
                        objectName: "deviceNameRow"
                        title: AppLocalizations.texts.deviceName
                        detail: settingsState.deviceNameText
                        enabled: false
                    }
                    InsetRow {
                        objectName: "versionRow"
                        title: AppLocalizations.texts.version
                        detail: settingsState.versionText
                        enabled: false
                    }
                    InsetRow {
                        objectName: "updateRow"
                        iconName: "arrow_down_circle"
                        title: AppLocalizations.texts.updateCheckForUpdates
                        chevron: true
                        last: true
                        onClicked: settingsState.checkForUpdate()
                    }
                }
            }
        }
    }

    PortSettingsDialog {
        id: portDialog
        objectName: "portDialog"
    }

    LanguageSheet {
        id: languageSheet
        objectName: "languageSheet"
        settingsState: settingsState
    }

    AlertDialog {
        id: alert
        objectName: "settingsAlert"
        boldIndex: 0
        function show(title, text, button) {
            alert.title = title
            alert.text = text
            alert.actions = [button]
            alert.open()
        }
    }

    Component {
        id: trustedDevicesPage
        TrustedDevicesScreen { services: screen.services }
    }
    Component {
        id: contactPage
        ContactUsScreen { services: screen.services }
    }
    Component {
        id: appsPage
        OrvantaAppsScreen { services: screen.services }
    }
}
