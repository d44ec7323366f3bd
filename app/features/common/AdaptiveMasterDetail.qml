import QtQuick
import QtQuick.Controls
import Tavlimo

// A list beside the detail of its selected entry when the window is wide (732.5 and more),
// the detail as a page of its own when it is narrow. The state decides; this view lays out,
// creates the details and pushes or removes the detail page on `stack`.
//   list:        the list page; it opens an entry with layoutState.open(id) and marks
//                layoutState.listSelectedId.
//   detail:      a detail; its root takes `entryId` (text) and `embedded` (true in the pane).
//   placeholder: the pane without a selection, and a pushed page whose detail has gone.
Item {
    id: view
    required property AdaptiveMasterDetailState layoutState
    required property Component list
    required property Component detail
    required property Component placeholder
    // The navigation stack that pushed details go on, and the page of that stack hosting this view.
    property StackView stack: null
    property Item hostPage: null

    property Item embeddedItem: null
    property string embeddedId: ""
    property Item pushedItem: null
    readonly property real windowWidth: Window.width
    readonly property bool wide: layoutState.wide

    implicitWidth: 393
    implicitHeight: 852

    onWindowWidthChanged: layoutState.setWindowWidth(windowWidth)

    Binding {
        target: view.layoutState
        property: "covered"
        value: (view.stack !== null && view.hostPage !== null && view.stack.currentItem !== view.hostPage)
               || ModalTracker.anyOpen
    }

    function syncEmbedded() {
        const id = layoutState.embeddedDetailId
        if (id === embeddedId)
            return
        if (embeddedItem)
            embeddedItem.destroy()
        embeddedItem = null
        embeddedId = id
        if (id !== "")
            embeddedItem = detail.createObject(pane, { entryId: id, embedded: true })
        if (embeddedItem) {
            embeddedItem.anchors.fill = pane
        }
    }

    function pushDetail(id, token) {
        if (stack)
            pushedItem = stack.push(detailPage, { token: token, entryId: id })
    }

    // The page a narrow window pushes: the detail (or the placeholder once the entry is gone);
    // its leaving the stack ends the selection.
    Component {
        id: detailPage
        Item {
            id: page
            required property int token
            required property string entryId
            property Item content: null

            objectName: "pushedDetailPage"
            StackView.onRemoved: {
                if (view.pushedItem === page)
                    view.pushedItem = null
                view.layoutState.detailPageLeft(token)
            }
            Component.onCompleted: {
                content = view.layoutState.hasDetail(entryId)
                    ? view.detail.createObject(page, { entryId: entryId, embedded: false })
                    : view.placeholder.createObject(page)
                if (content)
                    content.anchors.fill = page
            }
        }
    }

    Connections {
        target: view.layoutState
        function onChanged() { view.syncEmbedded() }
        function onPushDetailRequested(id, token) { view.pushDetail(id, token) }
        function onRemovePushedPageRequested(token) {
            if (view.stack && view.pushedItem && view.stack.currentItem === view.pushedItem) {
                view.layoutState.releasePushedPage(token)
                view.pushedItem = null
                view.stack.pop(StackView.Immediate)
            }
        }
    }

    Loader {
        id: listLoader
        objectName: "masterList"
        width: view.wide ? view.layoutState.listWidth : view.width
        height: view.height
        sourceComponent: view.list
    }

    Rectangle {
        visible: view.wide
        x: view.layoutState.listWidth
        width: 0.5
        height: view.height
        color: Theme.separator
    }

    Item {
        id: pane
        objectName: "detailPane"
        visible: view.wide
        x: view.layoutState.listWidth + 0.5
        width: Math.max(0, view.width - x)
        height: view.height

        Loader {
            objectName: "detailPlaceholder"
            anchors.fill: parent
            active: view.wide && view.embeddedItem === null
            sourceComponent: view.placeholder
        }
    }

    Component.onCompleted: {
        layoutState.setWindowWidth(windowWidth)
        syncEmbedded()
    }
    Component.onDestruction: {
        if (embeddedItem)
            embeddedItem.destroy()
    }
}
