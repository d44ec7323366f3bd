import QtQuick
import QtQuick.Controls
import Tavlimo

// The account card at the top of the settings page: the signed-in account, leading to the
// account page, or the invitation to sign in.
AbstractButton {
    id: card
    objectName: "accountEntryCard"
    required property ScreenServices services

    width: parent ? parent.width : 300
    implicitHeight: Math.max(68, cardTexts.implicitHeight + 20)
    hoverEnabled: true

    AccountEntryCardState {
        id: cardState
        objectName: "accountEntryCardState"
        services: card.services
        texts: card.AppLocalizations.texts
    }
    Component.onCompleted: cardState.mount()
    Component.onDestruction: cardState.unmount()

    // The navigator of the page the card lies on.
    function enclosingStack() {
        for (let item = card; item; item = item.parent) {
            if (item.StackView.view)
                return item.StackView.view
        }
        return null
    }
    onClicked: {
        const stack = enclosingStack()
        if (stack)
            stack.push(Qt.resolvedUrl(cardState.signedIn ? "AccountScreen.qml" : "AccountLoginScreen.qml"),
                       { services: card.services })
    }

    background: Rectangle {
        color: card.down ? Theme.pressed : "transparent"
    }
    contentItem: Item {
        Rectangle {
            id: avatar
            x: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            radius: 22
            color: Theme.tint
            visible: cardState.signedIn
            Text {
                objectName: "accountInitial"
                anchors.centerIn: parent
                text: cardState.initial
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
        }
        Icon {
            x: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            visible: !cardState.signedIn
            name: "person_circle_fill"
            size: 44
            width: size
            height: size
            color: Theme.grey
        }
        // The signed-in account's name and address are cut to a line; the invitation wraps.
        Column {
            id: cardTexts
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "accountCardTitle"
                width: parent.width
                text: cardState.signedIn ? cardState.shownName : AppLocalizations.texts.accountSignInTitle
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.label
                elide: cardState.signedIn ? Text.ElideRight : Text.ElideNone
                wrapMode: cardState.signedIn ? Text.NoWrap : Text.Wrap
            }
            Text {
                objectName: "accountCardSubtitle"
                width: parent.width
                text: cardState.signedIn ? cardState.email : AppLocalizations.texts.accountSignInSubtitle
                font.pixelSize: 13
                color: Theme.secondaryLabel
                elide: cardState.signedIn ? Text.ElideRight : Text.ElideNone
                wrapMode: cardState.signedIn ? Text.NoWrap : Text.Wrap
            }
        }
        Icon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right"
            size: 14
            width: size
            height: size
            color: Theme.separator
        }
    }
}
