import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The notices of the signed-in user as cards, newest fetch first; a card
// opens the notice in a tall sheet. The menu refreshes the list or forgets
// the dismissed notices.
PageScaffold {
    id: page
    objectName: "announcementsPage"
    pageLabel: "announcements"
    title: Messages.text("noticeTitle")

    AnnouncementsPageState {
        id: vm
    }

    actions: [
        ToolButton {
            objectName: "announcementsMenu"
            contentItem: MaterialIcon { name: "more_vert" }
            onClicked: menu.open()
            Popup {
                id: menu
                y: parent.height
                x: parent.width - width
                padding: 0
                background: null
                contentItem: CommonPopupMenu {
                    items: [
                        { label: Messages.text("noticeRefresh"), icon: "refresh", action: function () { vm.menuSelected("refresh") } },
                        { label: Messages.text("noticeResetDismissed"), icon: "restore", action: function () { vm.menuSelected("clear_dismissed") } }
                    ]
                    onCloseRequested: menu.close()
                }
            }
        }
    ]

    SupportStateView {
        anchors.fill: parent
        loading: vm.loading
        failed: vm.hasError
        errorText: Messages.follow(vm.errorText)
        emptyIcon: "campaign"
        emptyTitle: vm.notices.count === 0 ? Messages.text("noticeEmpty") : ""
        emptyText: Messages.text("noticeEmptyDesc")
        onRetry: vm.loadNotices()
    }

    ListView {
        id: list
        objectName: "noticeList"
        anchors.fill: parent
        anchors.margins: 16
        visible: !vm.loading && !vm.hasError && vm.notices.count > 0
        spacing: 12
        clip: true
        model: vm.notices
        // Pulled past the top: a refresh that asks the panel anew.
        onDragEnded: if (contentY < -64 && !vm.refreshing) vm.refreshNotices()
        header: Item {
            width: list.width
            height: vm.refreshing ? 40 : 0
            BusyIndicator { anchors.centerIn: parent; visible: vm.refreshing; running: visible; width: 28; height: 28 }
        }
        delegate: NoticeCard {
            required property int index
            required property string title
            required property string preview
            required property bool important
            required property bool hasImage
            required property string imgUrl
            required property string age
            width: list.width
            notice: ({ title: title, preview: preview, important: important, hasImage: hasImage, imgUrl: imgUrl, age: age })
            onOpened: {
                detail.notice = vm.notices.get(index)
                vm.openDetail(index, Theme.accentInk, Theme.outlineVariant)
                detail.open()
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }

    NoticeDetailSheet {
        id: detail
        // Cleaned off the window's thread; the sheet shows it when ready.
        html: vm.detailHtml
        ready: vm.detailReady
    }
}
