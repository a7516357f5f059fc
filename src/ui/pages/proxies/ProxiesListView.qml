import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The list layout: every group's header, and the rows of node cards of the
// unfolded groups, each with the extent the model computed; the header of
// the group at the top edge stays pinned and is pushed up by the next one.
Item {
    id: view
    objectName: "proxiesListView"

    ProxiesListModel {
        id: rows
    }
    Component.onCompleted: {
        rows.useThemeTextHeights()
        rows.attach()
        Qt.callLater(function () { rows.updateStickyHeader(list.offset) })
    }
    Component.onDestruction: rows.detach()

    function toggle(groupName) {
        const target = rows.toggleGroup(groupName, list.offset, list.height, list.maxOffset)
        list.contentY = target - list.topMargin
        Qt.callLater(function () { rows.updateStickyHeader(list.offset) })
    }
    function locate(groupName) {
        locateAnimation.to = rows.locateOffset(groupName, list.maxOffset) - list.topMargin
        locateAnimation.restart()
    }

    EmptyTip {
        anchors.fill: parent
        visible: rows.groupCount === 0
        message: Messages.text("nullTip", [Messages.text("proxies")])
    }

    ListView {
        id: list
        objectName: "proxiesList"
        anchors.fill: parent
        topMargin: Theme.standardInsets
        bottomMargin: Theme.standardInsets
        leftMargin: Theme.standardInsets
        rightMargin: Theme.standardInsets
        clip: true
        model: rows
        boundsBehavior: Flickable.StopAtBounds
        readonly property real offset: contentY + topMargin
        readonly property real maxOffset: Math.max(0, rows.totalExtent + 32 - height)
        onContentYChanged: rows.updateStickyHeader(offset)
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 6 }
        NumberAnimation on contentY {
            id: locateAnimation
            running: false
            duration: 300
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.42, 0.0, 1.0, 1.0, 1, 1]
        }

        delegate: Item {
            id: cell
            required property string kind
            required property real extent
            required property string groupName
            required property string groupType
            required property string groupIcon
            required property string testUrl
            required property bool unfolded
            required property string selectedName
            required property var nodes
            required property int emptyCells
            width: ListView.view.width - 32
            height: extent
            Loader {
                anchors.fill: parent
                active: cell.kind === "header"
                sourceComponent: ProxyGroupHeader {
                    popIn: true
                    groupName: cell.groupName
                    groupType: cell.groupType
                    groupIcon: cell.groupIcon
                    iconStyle: rows.iconStyle
                    unfolded: cell.unfolded
                    selectedName: cell.selectedName
                    onToggled: view.toggle(cell.groupName)
                    onLocate: view.locate(cell.groupName)
                    onTest: rows.testGroupDelays(cell.groupName)
                }
            }
            Row {
                visible: cell.kind === "row"
                anchors.fill: parent
                spacing: 8
                Repeater {
                    model: cell.kind === "row" ? cell.nodes : []
                    delegate: ProxyCard {
                        required property var modelData
                        width: (cell.width - 8 * (rows.columns - 1)) / rows.columns
                        height: cell.height
                        node: modelData
                        groupName: cell.groupName
                        groupType: cell.groupType
                        testUrl: cell.testUrl
                        cardType: rows.cardType
                        onTapped: rows.selectNode(cell.groupName, modelData.name)
                        onTestTapped: rows.testNode(modelData.name, cell.testUrl)
                    }
                }
            }
        }
    }

    // The pinned copy of the header at the top edge.
    Rectangle {
        objectName: "pinnedHeader"
        readonly property var group: rows.stickyShown ? rows.pinnedGroup(rows.stickyIndex) : ({})
        visible: rows.stickyShown && rows.stickyIndex >= 0 && group.groupName !== undefined && list.offset > 0
        x: 0
        y: -rows.stickyOffset
        width: parent.width
        height: rows.headerHeight + 24
        color: Theme.surface
        ProxyGroupHeader {
            x: 16
            y: 16
            width: parent.width - 32
            height: rows.headerHeight
            groupName: parent.group.groupName || ""
            groupType: parent.group.groupType || ""
            groupIcon: parent.group.groupIcon || ""
            iconStyle: rows.iconStyle
            unfolded: parent.group.unfolded === true
            selectedName: parent.group.selectedName || ""
            onToggled: view.toggle(groupName)
            onLocate: view.locate(groupName)
            onTest: rows.testGroupDelays(groupName)
        }
    }
}
