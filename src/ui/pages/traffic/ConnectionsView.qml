import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The connections the core holds open, fetched once a second while the page
// is on screen; each row closes its connection, the app bar closes them all.
PageScaffold {
    id: page
    objectName: "connectionsView"
    title: Messages.text("connections")
    pageLabel: "connections"
    searchable: true
    onSearch: text => vm.setQuery(text)
    onKeywordsUpdated: keywords => vm.setKeywords(keywords)

    ConnectionsViewState {
        id: vm
        shown: page.visible
    }

    actions: [
        ToolButton {
            objectName: "closeAllConnections"
            contentItem: MaterialIcon { name: "delete_sweep" }
            onClicked: vm.closeAll()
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

    ListView {
        id: list
        objectName: "connectionsList"
        anchors.fill: parent
        visible: vm.shownCount > 0
        clip: true
        model: vm.rows
        reuseItems: true
        ScrollBar.vertical: ScrollBar {}
        delegate: ConnectionItem {
            required property int index
            required property string trackerId
            required addressLine
            required timeAgo
            required sourceLine
            required chains
            width: list.width
            height: vm.itemHeight
            chipRowHeight: vm.chipRowHeight
            closable: true
            onKeywordClicked: keyword => page.addKeyword(keyword)
            onCloseClicked: vm.closeOne(trackerId)
            onOpened: page.openDetail(index)
        }
    }
    EmptyTip {
        objectName: "connectionsEmpty"
        anchors.fill: parent
        visible: vm.shownCount === 0
        message: Messages.follow(vm.emptyText)
    }
}
