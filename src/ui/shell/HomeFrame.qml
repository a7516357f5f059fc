import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The signed-in frame: the side bar beside the pages of the navigation
// catalogue. Each page is built when it is shown and lives inside a
// navigator of its own, so its sub-pages open beside the side bar; once
// built a page stays alive with its scroll position, search, filters and
// open sub-pages while other pages are shown. A page off screen gives back
// what it can rebuild unnoticed (PageMemory.release after every page
// change). Pages change only by the page label (NavigationModel.select, or
// the page-label provider).
Page {
    id: home
    objectName: "homeFrame"
    background: Rectangle {
        color: Theme.surface
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // The navigator of the page on screen, for sub-pages and full-page sheets.
    readonly property StackView currentStack: pages.currentStack
    // The support chat is on screen (the support button hides over it).
    readonly property bool chatOnTop: currentStack !== null && currentStack.currentItem !== null
                                      && currentStack.currentItem.objectName === "customerSupportPage"
    // Whether the window is on screen (not hidden or minimised).
    readonly property bool windowShown: Window.window ? Window.window.visibility !== Window.Hidden
                                                        && Window.window.visibility !== Window.Minimized
                                                      : true
    // A page that leaves the screen is hidden, not destroyed: what its
    // views drop while hidden goes back to the system.
    function pageShown() {
        PageMemory.release()
    }
    // Signed out: the session's pages go with the frame, and their memory.
    Component.onDestruction: PageMemory.release()

    NavigationModel {
        id: navigation
        // Only read without the state layer; with it the view size comes
        // through its provider.
        viewWidth: home.ApplicationWindow.window ? home.ApplicationWindow.window.width : home.width
    }
    SideBarModel {
        id: sideBar
    }
    // Only the guards of the page on screen hold back a back request.
    Binding {
        target: BackGuards
        property: "visiblePage"
        value: navigation.pageLabel
    }

    // A back request closes a sub-page of the page on screen; without one it
    // is the window's close request.
    function handleBack(closeWhenTop) {
        if (currentStack && currentStack.depth > 1) {
            currentStack.pop()
            return true
        }
        if (closeWhenTop)
            CloseRequest.request()
        return false
    }

    function showLogoutDialog() {
        Dialogs.open("shell/LogoutDialog.qml", {})
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: rail
            objectName: "sideBar"
            Layout.fillHeight: true
            Layout.preferredWidth: 80
            color: Theme.dark ? "#FF1C1C1E" : "#FFF5F7FA"
            Behavior on color { ColorAnimation { duration: 200 } }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Item { implicitHeight: 10; implicitWidth: 1 }
                // Scrolls (the mouse drags it too) when the items do not fit.
                Flickable {
                    id: destinations
                    objectName: "navigationRail"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentHeight: railColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                    id: railColumn
                    width: destinations.width
                    spacing: 4
                    Repeater {
                    model: navigation.items
                    delegate: ItemDelegate {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property bool selected: index === navigation.currentIndex
                        readonly property var look: sideBar.destination(modelData.label, selected, Theme.dark, Theme.accentInk)
                        objectName: "nav_" + modelData.label
                        width: destinations.width
                        // Two lines of title where one does not fit (ru, ja).
                        height: Math.max(72, contentItem.implicitHeight + 4)
                        // A title the rail cuts short reads whole on hover.
                        ToolTip.visible: hovered && entryTitle.truncated
                        ToolTip.text: Messages.text(modelData.titleKey)
                        padding: 0
                        background: null
                        contentItem: Column {
                            spacing: 4
                            topPadding: 4
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 44
                                height: 44
                                radius: 12
                                color: entry.look.background
                                Behavior on color { ColorAnimation { duration: 200 } }
                                MaterialIcon {
                                    anchors.centerIn: parent
                                    name: entry.look.icon
                                    size: 24
                                    color: entry.look.iconColor
                                }
                            }
                            Text {
                                id: entryTitle
                                textFormat: Text.PlainText
                                width: entry.width - 2
                                anchors.horizontalCenter: parent.horizontalCenter
                                horizontalAlignment: Text.AlignHCenter
                                text: Messages.text(entry.modelData.titleKey)
                                // Between words only (and between CJK
                                // characters), never inside a word.
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: Theme.type.labelSmall
                                font.weight: entry.selected ? Font.DemiBold : Font.Medium
                                color: entry.look.labelColor
                            }
                        }
                        onClicked: navigation.select(index)
                    }
                    }
                    }
                }
                Item { implicitHeight: 16; implicitWidth: 1 }
                ToolButton {
                    objectName: "logoutButton"
                    Layout.alignment: Qt.AlignHCenter
                    contentItem: MaterialIcon { name: "logout"; color: Theme.outline }
                    ToolTip.visible: hovered
                    ToolTip.text: Messages.text("logoutAccount")
                    onClicked: home.showLogoutDialog()
                }
                Item { implicitHeight: 16; implicitWidth: 1 }
            }

            // Runs along the side bar's right edge while the system is busy
            // and the window is on screen: each of its frames repaints the
            // window, so it never runs on while nothing loads or nobody sees.
            ProgressBar {
                objectName: "sideBarLoading"
                visible: StateModel.loading && home.windowShown
                indeterminate: true
                width: rail.height
                height: 4
                x: rail.width - height / 2 - width / 2
                y: rail.height / 2 - height / 2
                rotation: 90
            }
        }

        ColumnLayout {
            id: contentArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            StackLayout {
                id: pages
                objectName: "homePages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                currentIndex: navigation.pageIndex
                onCurrentIndexChanged: home.pageShown()
                readonly property StackView currentStack: {
                    const slot = pages.children[currentIndex]
                    return slot && slot.item ? slot.item : null
                }
                // The side width follows the content's layout, a frame later.
                onWidthChanged: Qt.callLater(function () {
                    if (home.ApplicationWindow.window)
                        sideBar.reportSideWidth(home.ApplicationWindow.window.width, pages.width)
                })

                // One slot per page that may be offered: a change of the side
                // bar's entries alone (the logs entry) keeps every page built.
                Repeater {
                    model: navigation.pageItems
                    delegate: Loader {
                        id: slot
                        required property var modelData
                        required property int index
                        // Built when first shown, then kept with its navigator.
                        // `built` follows the status in a handler: bound to
                        // `status` itself, `active` would loop.
                        property bool built: false
                        onStatusChanged: built = built || status === Loader.Ready
                        active: index === pages.currentIndex || built
                        // A page off screen leaves the scene but keeps every
                        // object and its state: the scene's nodes and the
                        // renderer's pictures of it are released and drawn
                        // anew when the page comes back.
                        readonly property bool onScreen: index === pages.currentIndex
                        function place() {
                            if (!item)
                                return
                            // Hidden first, so the page never counts as
                            // shown while it is out of the scene.
                            if (!onScreen)
                                item.visible = false
                            item.parent = onScreen ? slot : null
                            if (onScreen)
                                item.visible = true
                        }
                        onOnScreenChanged: place()
                        onLoaded: place()
                        sourceComponent: StackView {
                            id: pageStack
                            objectName: "pageStack_" + slot.modelData.label
                            opacity: 0
                            // A page a sub-page covers leaves the scene too,
                            // once the sub-page is in place, and is back in
                            // it the moment it is uncovered (with what it
                            // was in, held here meanwhile).
                            property var covered: []
                            function coverBeneath() {
                                for (let i = 0; i < depth - 1; ++i) {
                                    const page = get(i, StackView.DontLoad)
                                    if (page && page.parent !== null) {
                                        covered.push({ page: page, parent: page.parent })
                                        page.parent = null
                                    }
                                }
                            }
                            function uncoverTop() {
                                covered = covered.filter(entry => {
                                    if (!entry.page)
                                        return false
                                    if (entry.page !== currentItem)
                                        return true
                                    entry.page.parent = entry.parent
                                    // Its StackView.view and index read
                                    // right again, but tell no binding so:
                                    // the back arrow and every Connections
                                    // on the navigator hear it here.
                                    entry.page.StackView.viewChanged()
                                    entry.page.StackView.indexChanged()
                                    return false
                                })
                            }
                            onBusyChanged: if (!busy) coverBeneath()
                            onCurrentItemChanged: uncoverTop()
                            Component.onCompleted: {
                                if (slot.modelData.placeholder)
                                    push(slot.modelData.url, { title: slot.modelData.title, routeName: slot.modelData.label })
                                else
                                    push(slot.modelData.url)
                                entrance.start()
                            }
                            // A page fades in and slides from 2 % the first time it is shown.
                            ParallelAnimation {
                                id: entrance
                                NumberAnimation { target: pageStack; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1] }
                                NumberAnimation { target: pageStack; property: "x"; from: pageStack.width * 0.02; to: 0; duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1] }
                            }
                        }
                    }
                }
            }
        }
    }

    // The customer-service button floats over the pages, which keep room
    // for it at their ends; it is made anew whenever another page is shown.
    Loader {
        id: serviceButton
        x: contentArea.x
        y: contentArea.y
        width: contentArea.width
        height: contentArea.height
        sourceComponent: CustomerServiceButton {
            stack: home.currentStack
        }
    }
    Connections {
        target: navigation
        function onCurrentIndexChanged() {
            serviceButton.active = false
            serviceButton.active = true
        }
    }
}
