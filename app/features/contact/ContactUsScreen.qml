import QtQuick
import QtQuick.Controls
import Tavlimo

// The contact page: the support address, which can be copied, and a feedback mail prepared for
// the desktop's mail client.
NavigationPage {
    id: screen
    objectName: "contactUsScreen"
    required property ScreenServices services

    title: AppLocalizations.texts.contactUs

    ContactUsState {
        id: contactState
        objectName: "contactState"
        services: screen.services
        texts: screen.AppLocalizations.texts
        onCopiedToastRequested: (text) => Toasts.bottomNotice(screen, text)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: readable.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds

        ReadableSafeArea {
            id: readable
            width: scroller.width
            implicitHeight: column.implicitHeight

            Column {
                id: column
                x: 20
                width: readable.contentWidth - 40
                topPadding: 20
                spacing: 24

                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: AppLocalizations.texts.contactUsDescription
                    font.pixelSize: 16
                    color: Theme.label
                }

                Rectangle {
                    objectName: "contactCard"
                    width: parent.width
                    height: 76
                    radius: 12
                    color: Theme.cardBackground
                    border.color: "#0f000000"
                    border.width: 1

                    Rectangle {
                        id: mark
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        height: 44
                        radius: 10
                        color: Theme.withAlpha(Theme.blue, 26)
                        Icon {
                            anchors.centerIn: parent
                            name: "envelope"
                            size: 24
                            width: size
                            height: size
                            color: Theme.blue
                        }
                    }
                    Column {
                        anchors.left: mark.right
                        anchors.leftMargin: 14
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            text: AppLocalizations.texts.email
                            font.pixelSize: 14
                            color: Theme.grey
                        }
                        Text {
                            objectName: "supportEmail"
                            width: parent.width
                            elide: Text.ElideRight
                            text: contactState.supportEmail
                            font.pixelSize: 17
                            font.weight: Font.Medium
                            color: Theme.label
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: 16
                    FilledButton {
                        objectName: "copyEmailButton"
                        width: parent.width
                        text: AppLocalizations.texts.copyEmail
                        onClicked: contactState.copyEmail()
                    }
                    FilledButton {
                        id: sendButton
                        objectName: "sendEmailButton"
                        width: parent.width
                        text: AppLocalizations.texts.sendEmail
                        onClicked: contactState.sendEmail(sendButton)
                    }
                }
            }
        }
    }
}
