import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui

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
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    font.pixelSize: Math.round(14 * appFrame.textScale)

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

    ApplicationRootState {
        id: rootState
    }
    AppFrame {
        id: appFrame
    }
    MessageManager {
        id: messages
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
    // a sub-page.
    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: {
            if (!BackGuards.handleBack() && stack.depth > 1)
                stack.pop()
        }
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

    MessageOverlay {
        anchors.fill: parent
        manager: messages
    }

    Component.onCompleted: rootState.setUp()
}
