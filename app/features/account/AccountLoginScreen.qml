import QtQuick
import QtQuick.Controls
import Tavlimo

// The sign-in page: e-mail and password, then the account page in its place. From here the
// user reaches registration and password reset, which may hand an e-mail back.
AccountPage {
    id: screen
    objectName: "accountLoginScreen"
    property string prefilledEmail

    title: AppLocalizations.texts.accountLoginTitle

    AccountLoginState {
        id: loginState
        objectName: "accountLoginState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onToastRequested: (text) => Toasts.notice(screen, text)
        onSignedIn: screen.replaceWith("AccountScreen.qml")
    }
    Component.onCompleted: loginState.email = prefilledEmail

    function openForm(reset) {
        const page = screen.open("AccountRegisterScreen.qml", { reset: reset, prefilledEmail: loginState.trimmedEmail })
        if (page)
            page.finishedWithEmail.connect(loginState, loginState.acceptReturnedEmail)
    }
    function submitIfReady() {
        if (loginState.canSubmit && !loginState.busy) {
            screen.forceActiveFocus()
            loginState.submit()
        }
    }

    Column {
        width: parent.width
        spacing: 10
        Item {
            width: parent.width
            height: 56
            Image {
                id: brand
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                source: "qrc:/assets/images/tavlimo.png"
                sourceSize: Qt.size(112, 112)
                visible: status === Image.Ready
            }
            Icon {
                visible: brand.status !== Image.Ready
                anchors.horizontalCenter: parent.horizontalCenter
                name: "person_circle_fill"
                size: 56
                width: size
                height: size
                color: "#c7c7cc"
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: AppLocalizations.texts.accountLoginBrandNote
            font.pixelSize: 13
            color: Theme.secondaryLabel
        }
    }

    AccountCard {
        AccountField {
            objectName: "emailField"
            text: loginState.email
            placeholder: AppLocalizations.texts.accountEmailPlaceholder
            hints: Qt.ImhEmailCharactersOnly
            readOnly: loginState.busy
            onEdited: (text) => loginState.email = text
            onSubmitted: passwordField.input.forceActiveFocus()
        }
        AccountField {
            id: passwordField
            objectName: "passwordField"
            last: true
            text: loginState.password
            placeholder: AppLocalizations.texts.accountPasswordPlaceholder
            secret: loginState.passwordHidden
            readOnly: loginState.busy
            onEdited: (text) => loginState.password = text
            onSubmitted: screen.submitIfReady()
            PasswordEyeButton {
                objectName: "passwordEye"
                hidden: loginState.passwordHidden
                onClicked: loginState.passwordHidden = !loginState.passwordHidden
            }
        }
    }

    AccountErrorLine {
        message: loginState.errorText
    }

    AccountPrimaryButton {
        objectName: "loginButton"
        text: AppLocalizations.texts.accountLoginButton
        active: loginState.canSubmit
        busy: loginState.busy
        onClicked: screen.submitIfReady()
    }

    // The two links at the two ends of one row where both fit, else one above the other.
    Item {
        id: links
        readonly property bool sideBySide: forgot.implicitWidth + register.implicitWidth <= width
        width: parent.width
        implicitHeight: sideBySide ? Math.max(forgot.height, register.height) : forgot.height + register.height
        TextButton {
            id: forgot
            objectName: "forgotPasswordButton"
            width: Math.min(implicitWidth, links.width)
            x: links.sideBySide ? 0 : (links.width - width) / 2
            text: AppLocalizations.texts.accountForgotPassword
            enabled: !loginState.busy
            onClicked: screen.openForm(true)
        }
        TextButton {
            id: register
            objectName: "registerButton"
            width: Math.min(implicitWidth, links.width)
            x: links.sideBySide ? links.width - width : (links.width - width) / 2
            y: links.sideBySide ? 0 : forgot.height
            text: AppLocalizations.texts.accountNoAccountRegister
            enabled: !loginState.busy
            onClicked: screen.openForm(false)
        }
    }

    PrivacyLink {
        anchors.horizontalCenter: parent.horizontalCenter
        onActivated: loginState.openPrivacy(screen)
    }
}
