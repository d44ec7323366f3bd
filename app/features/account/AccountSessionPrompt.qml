import QtQuick
import QtQuick.Controls
import Tavlimo

// The session-expired dialog of the session watcher, over the whole window; its sign-in action
// opens the sign-in page on the root navigator, prefilled with the account that was signed out.
Item {
    id: prompt
    objectName: "accountSessionPrompt"
    required property ScreenServices services
    required property StackView navigator
    property string email
    // A root view built without the screens' services has no watcher.
    readonly property AccountSessionWatcher watcher: services ? services.sessionWatcher : null

    Component.onCompleted: {
        if (watcher)
            watcher.attachPromptHost(prompt)
    }
    Component.onDestruction: {
        if (watcher)
            watcher.detachPromptHost(prompt)
    }

    Connections {
        target: prompt.watcher
        ignoreUnknownSignals: true
        function onSessionExpiredPromptRequested(email) {
            prompt.email = email
            dialog.open()
        }
    }

    AlertDialog {
        id: dialog
        objectName: "sessionExpiredDialog"
        title: AppLocalizations.texts.accountSessionExpiredTitle
        text: AppLocalizations.texts.accountSessionExpiredMessage
        actions: [AppLocalizations.texts.accountSessionExpiredLater, AppLocalizations.texts.accountSessionExpiredSignIn]
        boldIndex: 1
        onActionTriggered: (index) => {
            if (index === 1 && prompt.navigator)
                prompt.navigator.push(Qt.resolvedUrl("AccountLoginScreen.qml"),
                                      { services: prompt.services, prefilledEmail: prompt.email })
        }
    }
}
