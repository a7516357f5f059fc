import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The home page: the status label, the acceleration switch, the IP line and
// the modules the catalogue lets show, under a title bar with the core chip
// and the notification bell. Every decision is the page state's; this
// document lays out, paints and animates.
PageScaffold {
    id: page
    objectName: "dashboardPage"
    title: vm.appName
    pageLabel: "dashboard"
    backgroundColor: Theme.surface

    // Window focus and the application's state drive the page's foreground.
    // Back on screen: the module configuration is read again.
    StackView.onActivated: vm.onShown()
    StackView.onDeactivated: vm.onHidden()
    onVisibleChanged: visible ? vm.onShown() : vm.onHidden()

    // Off screen the page is out of the scene and has no window of its
    // own: the application's state stands for the window's focus then.
    readonly property bool windowActive: Window.window ? Window.active
                                                       : Qt.application.state === Qt.ApplicationActive
    onWindowActiveChanged: windowActive ? vm.onWindowFocus() : vm.onWindowBlur()
    readonly property var lifecycleNames: ({
        [Qt.ApplicationActive]: "resumed",
        [Qt.ApplicationInactive]: "inactive",
        [Qt.ApplicationSuspended]: "paused",
        [Qt.ApplicationHidden]: "hidden"
    })
    Connections {
        target: Qt.application
        function onStateChanged() {
            vm.lifecycleChanged(page.lifecycleNames[Qt.application.state] || "detached")
        }
    }

    function openPage(document, title) {
        const view = page.StackView.view ? page.StackView.view : subPages
        const base = view.depth
        view.push(AccountUi.pageUrl(document), { title: typeof title === "function" ? Qt.binding(title) : title })
        return { view: view, depth: base }
    }
    property var announcements: null
    Connections {
        target: page.announcements ? page.announcements.view : null
        function onDepthChanged() {
            if (page.announcements && page.announcements.view.depth <= page.announcements.depth) {
                page.announcements = null
                vm.announcementsClosed()
            }
        }
    }

    DashboardPageState {
        id: vm
        onAnnouncementsRequested: page.announcements = page.openPage("pages/support/AnnouncementsPage.qml", () => Messages.text("noticeTitle"))
    }

    actions: [
        // The core status chip; what it shows is DashboardCoreChip's.
        Rectangle {
            id: chip
            objectName: "coreStatusChip"
            readonly property color tone: Theme.tone(chipView.tone, Theme.accentInk)
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            implicitWidth: chipRow.implicitWidth + 20
            implicitHeight: 28
            radius: 14
            color: Theme.alpha(tone, 0.15)
            DashboardCoreChip {
                id: chipView
                status: vm.coreStatus
            }
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                BusyIndicator {
                    visible: chipView.busy
                    running: visible
                    width: 14
                    height: 14
                    padding: 0
                }
                MaterialIcon {
                    visible: chipView.icon !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    name: chipView.icon
                    size: 14
                    color: chip.tone
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "coreStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Messages.follow(chipView.text)
                    color: chip.tone
                    font.pixelSize: Theme.type.labelSmall
                    font.weight: Font.DemiBold
                }
            }
            MouseArea {
                id: chipArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: chipView.tappable
                cursorShape: Qt.PointingHandCursor
                onClicked: vm.showCoreManagement()
            }
            ToolTip.visible: chipArea.containsMouse
            ToolTip.text: Messages.text("clickToRestartCore")
        },
        Item { implicitWidth: 8; implicitHeight: 1 },
        // The notification bell.
        ToolButton {
            id: bell
            objectName: "notificationBell"
            contentItem: MaterialIcon {
                name: vm.hasUnreadNotices ? "notifications_active" : "notifications_none"
                color: vm.hasUnreadNotices ? Theme.accentInk : Theme.onSurfaceVariant
            }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("systemNotification")
            onClicked: vm.tapBell()
            onPressAndHold: vm.longPressBell()
            Rectangle {
                objectName: "unreadDot"
                visible: vm.hasUnreadNotices
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 8
                anchors.rightMargin: 8
                width: 8
                height: 8
                radius: 4
                color: Theme.danger
                border.width: 1
                border.color: Theme.surface
            }
        }
    ]

    BusyIndicator {
        objectName: "dashboardLoading"
        anchors.centerIn: parent
        visible: vm.initialLoading
        running: visible
    }

    Flickable {
        id: scroller
        objectName: "dashboardScroll"
        anchors.fill: parent
        visible: !vm.initialLoading
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + 32, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 16
            width: scroller.width - 48
            spacing: 0

            // Status label.
            Row {
                objectName: "statusLabel"
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: vm.isRunning ? Messages.text("accelerationEnabled") : Messages.text("accelerationDisabled")
                    color: Theme.alpha(Theme.onSurface, 0.6)
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: Font.Medium
                }
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    readonly property color tone: vm.isRunning ? Theme.accentInk : Theme.muted
                    Rectangle {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        radius: 9
                        color: Theme.alpha(parent.tone, 0.25)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 5
                        color: parent.tone
                    }
                }
            }
            Item { implicitHeight: 20; implicitWidth: 1 }

            SwitchModule {
                Layout.alignment: Qt.AlignHCenter
                pageState: vm
            }
            Item { implicitHeight: 20; implicitWidth: 1 }

            // The IP line (current address display), when its module is built.
            Loader {
                id: addressLine
                objectName: "currentAddress"
                Layout.fillWidth: true
                readonly property string url: vm.moduleUrl("current_address")
                active: url.length > 0
                visible: active
                source: url
                onLoaded: if (item.hasOwnProperty("pageState")) item.pageState = vm
            }
            Item { implicitHeight: addressLine.active ? 20 : 0; implicitWidth: 1 }

            // The modules of the catalogue, in the page's order.
            Repeater {
                model: vm.modules
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    visible: modelData.url.length > 0
                    Loader {
                        objectName: "module_" + parent.modelData.id
                        Layout.fillWidth: true
                        active: parent.modelData.url.length > 0
                        source: parent.modelData.url
                        onLoaded: if (item.hasOwnProperty("pageState")) item.pageState = vm
                    }
                    Item {
                        implicitWidth: 1
                        implicitHeight: parent.modelData.id === "subscription_banner" ? 16 : 12
                    }
                }
            }
            // Room under the last module for the floating support button.
            Item { implicitHeight: 24 + Theme.floatingButtonRoom; implicitWidth: 1 }
        }
    }

    // Pages opened from here when the page is not itself on a navigator.
    StackView {
        id: subPages
        anchors.fill: parent
        z: 10
        visible: depth > 0
        onDepthChanged: if (depth === 0) vm.onShown()
    }
}
