import QtQuick
import Tavlimo

// The chat with one device, as far as the device list needs it until the chat screen comes:
// the device's name as title, its own back button when it is a page of its own, and the
// device's messages counted as read while it is shown.
NavigationPage {
    id: page
    required property ScreenServices services
    property string entryId
    property bool embedded: false

    objectName: "deviceChat_" + entryId
    title: chat.title
    showBack: !embedded

    DeviceChatState {
        id: chat
        services: page.services
        receiverId: page.entryId
    }

    Component.onCompleted: chat.mount()
    Component.onDestruction: chat.unmount()
}
