import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The recent requests the core reported, newest at the top; while
// auto-scroll is on the list keeps the newest in view.
PageScaffold {
    id: page
    objectName: "requestsView"
    title: Messages.text("requests")
    pageLabel: "requests"
    searchable: true
    onSearch: text => vm.setQuery(text)
    onKeywordsUpdated: keywords => vm.setKeywords(keywords)

    RequestsViewState {
        id: vm
        shown: page.visible
    }

    actions: [
        ToolButton {
            objectName: "requestsAutoScroll"
            checkable: false
            background: Rectangle {
                radius: 20
                color: vm.autoScrollToEnd ? Theme.secondaryContainer : "transparent"
            }
            contentItem: MaterialIcon {
                name: "vertical_align_top"
                color: vm.autoScrollToEnd ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            }
            onClicked: vm.toggleAutoScroll()
        }
    ]

    Component {
        id: detailComponent
        ConnectionDetailView {}
    }
    function openDetail(row) {
        const win = ApplicationWindow.window
        if (win && win.showExtendPage)
            win.showExtendPage(detailComponent, () => Messages.follow(vm.detailTitle), { properties: { rows: vm.detailRows(row) } })
    }

    ScrollToEndList {
        id: follower
        anchors.fill: parent
        visible: vm.shownCount > 0
        list: list
        autoScrollToEnd: vm.autoScrollToEnd
        newestFirst: true
        count: vm.shownCount
        onUserScrolled: vm.stopAutoScroll()

        ListView {
            id: list
            objectName: "requestsList"
            // As high as its rows need, at the top of the page.
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.min(parent.height, vm.shownCount * vm.itemHeight)
            clip: true
            model: vm.rows
            reuseItems: true
            // The rows come newest first: the latest at the top, the first
            // request of the buffer at the bottom; the list opens at the top.
            ScrollBar.vertical: ScrollBar {}
            delegate: ConnectionItem {
                required property int index
                required addressLine
                required timeAgo
                required sourceLine
                required chains
                width: list.width
                height: vm.itemHeight
                chipRowHeight: vm.chipRowHeight
                onKeywordClicked: keyword => page.addKeyword(keyword)
                onOpened: page.openDetail(index)
            }
        }
    }
    EmptyTip {
        objectName: "requestsEmpty"
        anchors.fill: parent
        visible: vm.shownCount === 0
        message: Messages.follow(vm.emptyText)
    }
}
