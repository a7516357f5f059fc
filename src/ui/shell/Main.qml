import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The window: its own title bar over the page, the router's stack, and the
// message overlay over everything.
ApplicationWindow {
    id: window
    title: "Kerravo"
    width: 1000
    height: 680
    minimumWidth: 380
    minimumHeight: 400
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Theme.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.accentInk
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    font.pixelSize: Theme.type.bodyMedium
    // The style writes button and tab labels in capitals; ours keep the text
    // as written (group names, "Cancel", "Reset traffic").
    font.capitalization: Font.MixedCase

    // What a modal barrier blurs: the pages (the title bar is translucent
    // and stays as it is, dimmed).
    readonly property Item blurSource: stack

    // Pages navigate by route name through the window.
    function navigate(name) {
        stack.push(router.pageUrl(name), pageProperties(name))
    }
    function replaceAll(name) {
        stack.replace(null, router.pageUrl(name), pageProperties(name))
    }
    function pageProperties(name) {
        return router.isPlaceholder(router.pageUrl(name)) ? { routeName: router.resolveName(name) } : {}
    }
    function showMessage(text) {
        messages.addMessage(text)
    }

    // The navigator of the page on screen: the home frame's page stack, else
    // the window's own.
    function currentPageStack() {
        const top = stack.currentItem
        return top && top.currentStack ? top.currentStack : stack
    }
    // Secondary pages: a full page in the mobile view or when forced, else a
    // side sheet from the right (this window is never in the mobile view).
    // options: {forcePage, maxWidth, blur (true when absent), actions, properties}.
    // The title is a text, or a function giving it (read again on a change of language).
    function showExtendPage(body, title, options) {
        options = options || {}
        return openSheet(Sheets.extendPageType(false, !!options.forcePage), body, title, options)
    }
    // A bottom sheet in the mobile view, else a side sheet 360 wide.
    function showAdaptiveSheet(body, title, options) {
        options = options || {}
        return openSheet(Sheets.adaptiveType(false), body, title, { actions: options.actions, properties: options.properties })
    }
    // The scaffold's title and actions as its initial properties: a title
    // given as a function becomes a binding (it follows the language), and no
    // actions are handed over when there are none (an empty list would count
    // as one and trade the side sheet's close button for a back arrow).
    function sheetProperties(type, title, actions) {
        const properties = { sheetType: type, title: typeof title === "function" ? Qt.binding(title) : (title || "") }
        if (actions && actions.length > 0)
            properties.actions = actions
        return properties
    }
    function openSheet(type, body, title, options) {
        const properties = sheetProperties(type, title, options.actions)
        if (type === "page") {
            const page = currentPageStack().push(sheetPageComponent, properties)
            page.setBody(body, options.properties)
            return page
        }
        const popup = (type === "sideSheet" ? sideSheetComponent : bottomSheetComponent)
            .createObject(window.contentItem, type === "sideSheet" ? { maxWidth: options.maxWidth || 360, blur: options.blur !== false } : {})
        const scaffold = sheetScaffoldComponent.createObject(popup.contentItem, properties)
        if (type === "sideSheet")
            scaffold.anchors.fill = popup.contentItem
        else {
            scaffold.width = Qt.binding(function () { return popup.width })
            popup.contentHeight = Qt.binding(function () { return scaffold.implicitHeight })
        }
        scaffold.closeRequested.connect(popup.close)
        scaffold.setBody(body, options.properties)
        popup.open()
        return popup
    }
    Component {
        id: sheetPageComponent
        SheetScaffold {
            sheetType: "page"
            onCloseRequested: if (StackView.view) StackView.view.pop()
        }
    }
    Component {
        id: sheetScaffoldComponent
        SheetScaffold {}
    }
    Component {
        id: sideSheetComponent
        SideSheet {}
    }
    Component {
        id: bottomSheetComponent
        BottomSheet {}
    }

    ApplicationRootState {
        id: rootState
    }
    AppFrame {
        id: appFrame
        textScaleEnabled: Appearance.textScaleEnabled
        userTextScale: Appearance.userTextScale
    }
    // The type scale follows the text-scale setting.
    Binding {
        target: Theme
        property: "textScale"
        value: appFrame.textScale
    }
    MessageManager {
        id: messages
    }
    // A language switch redraws every text: what the old ones held goes back.
    Connections {
        target: Messages
        function onLocaleChanged() { PageMemory.release() }
    }
    Router {
        id: router
        // Signing in or out puts the right first page in place at once.
        onHomeChanged: stack.replace(null, router.homeUrl, window.pageProperties(router.homeName))
    }

    Shortcut {
        sequences: ["Ctrl+W"]
        autoRepeat: true
        onActivated: CloseRequest.request()
    }

    // A back request leaves the visible page's search mode first, else closes
    // a sub-page of the page on screen; the platform's back key then asks to
    // close the window, Esc never does.
    function handleBack(closeWhenTop) {
        if (BackGuards.handleBack())
            return
        const top = stack.currentItem
        if (top && top.handleBack && top.handleBack(closeWhenTop))
            return
        if (stack.depth > 1)
            stack.pop()
    }
    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: window.handleBack(true)
    }
    Shortcut {
        sequence: "Esc"
        onActivated: window.handleBack(false)
    }

    Item {
        id: titleBarLayout
        anchors.fill: parent
        onWidthChanged: Qt.callLater(reportSize)
        onHeightChanged: Qt.callLater(reportSize)
        function reportSize() {
            appFrame.reportViewSize(width, height)
        }

        StackView {
            id: stack
            objectName: "routerStack"
            anchors.fill: parent
            anchors.topMargin: 40
            clip: true
            Component.onCompleted: replace(null, router.homeUrl, window.pageProperties(router.homeName))
        }

        TitleBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            targetWindow: window
        }
    }

    // Dialogs open on the root layer, above every page.
    DialogHost {}

    // The snack bar of every page, over the pages and their sheets.
    SnackBar {
        objectName: "pageSnackBar"
        parent: Overlay.overlay
        z: 1000
        followsPages: true
    }

    // Messages are drawn over everything, open dialogs and sheets (which
    // live on the popups' layer) included.
    MessageOverlay {
        objectName: "messageOverlay"
        parent: Overlay.overlay
        anchors.fill: parent
        z: 1000000
        manager: messages
    }

}
