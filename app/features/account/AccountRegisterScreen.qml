import QtQuick
import QtQuick.Controls
import Tavlimo

// Registration, or with `reset` the password reset: an e-mail with its send-code button, the
// e-mailed code and a password. It hands the e-mail back to the sign-in page when the user
// should sign in next, and leads to the account page after a registration that signed in.
AccountPage {
    id: screen
    objectName: "accountRegisterScreen"
    property bool reset: false
    property string prefilledEmail

    // The page closes with this e-mail as its result.
    signal finishedWithEmail(string email)

    title: reset ? AppLocalizations.texts.accountResetPasswordTitle : AppLocalizations.texts.accountRegisterTitle

    AccountRegisterState {
        id: formState
        objectName: "accountRegisterState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        isReset: screen.reset
        onToastRequested: (text) => Toasts.notice(screen, text)
        onFinishedWithEmail: (email) => {
            screen.finishedWithEmail(email)
            screen.close()
        }
        onAccountPageRequested: {
            const stack = screen.returnToFirstPage()
            if (stack)
                stack.push(Qt.resolvedUrl("AccountScreen.qml"), { services: screen.services })
        }
    }
    Component.onCompleted: formState.email = prefilledEmail

    function submitIfReady() {
        if (formState.canSubmit) {
            screen.forceActiveFocus()
            formState.submit()
        }
    }

    AccountCard {
        AccountField {
            objectName: "emailField"
            text: formState.email
            placeholder: AppLocalizations.texts.accountEmailPlaceholder
            hints: Qt.ImhEmailCharactersOnly
            readOnly: formState.busy
            onEdited: (text) => formState.email = text
            onSubmitted: codeField.input.forceActiveFocus()
            SendCodeButton {
                label: formState.sendCodeLabel
                sending: formState.sending
                counting: formState.countdown > 0
                usable: formState.canSendCode
                spinnerDiameter: 18
                onActivated: formState.sendCode()
            }
        }
        AccountField {
            id: codeField
            objectName: "codeField"
            text: formState.code
            placeholder: AppLocalizations.texts.accountVerificationCodePlaceholder
            hints: Qt.ImhDigitsOnly
            maximumLength: 6
            readOnly: formState.busy
            onEdited: (text) => formState.code = text
            onSubmitted: passwordField.input.forceActiveFocus()
        }
        AccountField {
            id: passwordField
            objectName: "passwordField"
            last: true
            text: formState.password
            placeholder: screen.reset ? AppLocalizations.texts.accountNewPasswordPlaceholder
                                      : AppLocalizations.texts.accountPasswordPlaceholder
            secret: formState.passwordHidden
            readOnly: formState.busy
            onEdited: (text) => formState.password = text
            onSubmitted: screen.submitIfReady()
            PasswordEyeButton {
                objectName: "passwordEye"
                hidden: formState.passwordHidden
                onClicked: formState.passwordHidden = !formState.passwordHidden
            }
        }
    }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: AppLocalizations.texts.accountPasswordRule
        font.pixelSize: 13
        color: Theme.secondaryLabel
    }

    AccountErrorLine {
        message: formState.errorText
    }

    AccountPrimaryButton {
        objectName: "submitButton"
        text: screen.reset ? AppLocalizations.texts.accountResetPasswordButton : AppLocalizations.texts.accountRegisterButton
        active: formState.canSubmit
        busy: formState.busy
        onClicked: screen.submitIfReady()
    }

    Column {
        objectName: "registerExtras"
        visible: !screen.reset
        width: parent.width
        spacing: 10
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.accountRegisterBrandNote
            font.pixelSize: 12
            color: Theme.secondaryLabel
        }
        // The agreement and its link on one centred line where they fit, else the link below.
        Item {
            id: agreement
            readonly property bool oneLine: prefix.implicitWidth + 4 + link.implicitWidth <= width
            width: parent.width
            implicitHeight: oneLine ? Math.max(prefix.height, link.height) : prefix.height + link.height
            Text {
                id: prefix
                width: Math.min(implicitWidth, agreement.width)
                x: agreement.oneLine ? (agreement.width - width - 4 - link.width) / 2 : (agreement.width - width) / 2
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: AppLocalizations.texts.accountAgreementPrefix
                font.pixelSize: 12
                color: Theme.secondaryLabel
            }
            PrivacyLink {
                id: link
                x: agreement.oneLine ? prefix.x + prefix.width + 4 : (agreement.width - width) / 2
                y: agreement.oneLine ? 0 : prefix.height
                font.pixelSize: 12
                onActivated: formState.openPrivacy(screen)
            }
        }
        TextButton {
            objectName: "hasAccountButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppLocalizations.texts.accountHasAccountLogin
            fontSize: 15
            enabled: !formState.busy
            onClicked: screen.close()
        }
    }
}
