import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The node picker: the groups as tabs, a paged grid of each group's nodes
// with a search, delay tests and the choice of a node. Dragged by its handle
// between its minimum and maximum height; dragged below the minimum it closes.
Popup {
    id: sheet
    objectName: "proxySelectorSheet"
    property alias initialGroupName: vm.initialGroupName
    readonly property alias selector: vm
    signal updateNodes

    readonly property bool filled: vm.hasGroups
    readonly property real initialShare: filled ? 0.7 : 0.3
    readonly property real minShare: filled ? 0.5 : 0.2
    readonly property real maxShare: filled ? 0.9 : 0.5
    property real share: initialShare
    onFilledChanged: share = initialShare

    parent: Overlay.overlay
    // A bottom sheet is at most 640 wide, centred on wider windows.
    width: parent ? Math.min(parent.width, 640) : 400
    height: parent ? parent.height * share : 400
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    Overlay.modal: Scrim {}
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Takes the keyboard when it opens, so Esc reaches it and closes it.
    focus: true
    background: Rectangle {
        color: Theme.surface
        radius: 28
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 28
            color: Theme.surface
        }
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    onClosed: destroy()

    ProxySelectorState {
        id: vm
        onCloseRequested: sheet.close()
    }
    // Over the window and any open sheet.
    // The picker decides the tab (a tap, or new groups).
    Connections {
        target: vm
        function onCurrentTabChanged() {
            if (tabBar.currentIndex !== vm.currentTab)
                tabBar.currentIndex = vm.currentTab;
        }
        function onTabsChanged() {
            if (tabBar.currentIndex !== vm.currentTab)
                tabBar.currentIndex = vm.currentTab;
        }
    }

    readonly property color nodeText: Theme.onSurface

    contentItem: ColumnLayout {
        spacing: 0

        // ---- Drag handle ----
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 4
                radius: 2
                color: Theme.alpha(Theme.onSurfaceVariant, 0.4)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.SizeVerCursor
                property real startY
                property real startShare
                onPressed: mouse => {
                    startY = mapToItem(null, mouse.x, mouse.y).y;
                    startShare = sheet.share;
                }
                onPositionChanged: mouse => {
                    const h = sheet.parent ? sheet.parent.height : 1;
                    const dy = mapToItem(null, mouse.x, mouse.y).y - startY;
                    sheet.share = Math.min(sheet.maxShare, startShare - dy / h);
                }
                onReleased: {
                    if (sheet.share < sheet.minShare)
                        sheet.close();
                }
            }
        }

        // ---- Empty state ----
        ColumnLayout {
            visible: !vm.hasGroups
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            Item {
                Layout.fillHeight: true
            }
            ModuleGlyph {
                Layout.alignment: Qt.AlignHCenter
                name: "cloud_off"
                size: 56
                color: Theme.outline
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: Messages.text("noProxy")
                color: Theme.onSurfaceVariant
            }
            Button {
                objectName: "emptyUpdateNodes"
                Layout.alignment: Qt.AlignHCenter
                text: Messages.text("updateNodes")
                flat: false
                highlighted: false
                onClicked: sheet.updateNodes()
            }
            Item {
                Layout.fillHeight: true
            }
        }

        // ---- Header ----
        RowLayout {
            id: header
            visible: vm.hasGroups
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 4
            // A narrow sheet keeps the title whole: the two buttons then show
            // their marks alone (their texts stay as tooltips).
            readonly property bool roomy: width >= testMetrics.width + titleMetrics.width
                                              + updateMetrics.width + 120
            TextMetrics { id: testMetrics; text: Messages.text("testDelay") }
            TextMetrics { id: updateMetrics; text: Messages.text("updateNodes") }
            TextMetrics {
                id: titleMetrics
                text: Messages.text("nodeList")
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
            }
            Item {
                Layout.preferredWidth: Math.max(testButton.implicitWidth, testingLabel.implicitWidth)
                Layout.preferredHeight: testButton.implicitHeight
                ToolButton {
                    id: testButton
                    objectName: "testAllButton"
                    visible: !vm.batchTesting
                    contentItem: RowLayout {
                        spacing: 6
                        ModuleGlyph {
                            name: "speed"
                            size: 18
                            color: Theme.accentInk
                        }
                        Label {
                            visible: header.roomy
                            text: Messages.text("testDelay")
                            color: Theme.accentInk
                        }
                    }
                    ToolTip.visible: !header.roomy && hovered
                    ToolTip.text: Messages.text("testDelay")
                    onClicked: vm.testAll()
                }
                RowLayout {
                    id: testingLabel
                    objectName: "testingLabel"
                    visible: vm.batchTesting
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    BusyIndicator {
                        running: vm.batchTesting
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        padding: 0
                    }
                    Label {
                        visible: header.roomy
                        text: Messages.text("nodeDelayTesting")
                        color: Theme.onSurfaceVariant
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Messages.text("nodeList")
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "updateNodesButton"
                contentItem: RowLayout {
                    spacing: 6
                    ModuleGlyph {
                        name: "refresh"
                        size: 18
                        color: Theme.onSurfaceVariant
                    }
                    Label {
                        visible: header.roomy
                        text: Messages.text("updateNodes")
                        color: Theme.onSurfaceVariant
                    }
                }
                ToolTip.visible: !header.roomy && hovered
                ToolTip.text: Messages.text("updateNodes")
                onClicked: sheet.updateNodes()
            }
        }

        // ---- Tabs ----
        TabBar {
            id: tabBar
            objectName: "groupTabs"
            visible: vm.showTabBar
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? 48 : 0
            currentIndex: vm.currentTab
            background: Rectangle {
                color: "transparent"
            }
            Repeater {
                model: vm.tabs
                delegate: TabButton {
                    text: modelData
                    width: implicitWidth
                    onClicked: vm.currentTab = index
                }
            }
        }

        // ---- Search ----
        Rectangle {
            visible: vm.hasGroups && vm.showSearch
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.preferredHeight: visible ? 44 : 0
            radius: 22
            color: Theme.surfaceContainerHighest
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 6
                spacing: 8
                ModuleGlyph {
                    name: "search"
                    color: Theme.onSurfaceVariant
                }
                TextField {
                    id: searchField
                    objectName: "nodeSearch"
                    Layout.fillWidth: true
                    placeholderText: Messages.text("searchNodesHint")
                    background: null
                    color: Theme.onSurface
                    onTextChanged: vm.query = text
                }
                ToolButton {
                    visible: vm.query.length > 0
                    contentItem: ModuleGlyph {
                        name: "clear"
                        color: Theme.onSurfaceVariant
                    }
                    onClicked: {
                        searchField.text = "";
                        vm.clearQuery();
                    }
                }
            }
        }
        Label {
            textFormat: Text.PlainText
            visible: vm.hasGroups && vm.foundText.length > 0
            Layout.leftMargin: 16
            Layout.topMargin: 8
            text: Messages.follow(vm.foundText)
            color: Theme.onSurfaceVariant
        }

        // ---- Nodes ----
        GridView {
            id: grid
            objectName: "nodeGrid"
            visible: vm.hasGroups
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            readonly property real gap: 12
            // A card holds two lines of name over the type and delay row: as
            // high as that, and never more than two thirds of its width.
            FontMetrics {
                id: nameMetrics
                font.pixelSize: Theme.type.bodyMedium
            }
            readonly property real contentHeight: 12 + 2 * nameMetrics.height + 6 + 24 + 12
            cellWidth: width / 2
            cellHeight: Math.min((cellWidth - gap) / 1.5, contentHeight) + gap
            model: vm.nodes
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: cell
                width: grid.cellWidth
                height: grid.cellHeight
                required property bool loadMore
                required property string name
                required property string type
                required property bool selected
                required property bool testing
                required property int delay
                required property string delayText
                required property color delayColor

                // The load-more tile.
                AbstractButton {
                    objectName: "loadMoreTile"
                    visible: cell.loadMore
                    x: 0
                    y: 0
                    width: cell.width - grid.gap
                    height: cell.height - grid.gap
                    background: Rectangle {
                        radius: 16
                        color: Theme.alpha(Theme.primary, 0.12)
                    }
                    contentItem: ColumnLayout {
                        spacing: 2
                        Item {
                            Layout.fillHeight: true
                        }
                        ModuleGlyph {
                            Layout.alignment: Qt.AlignHCenter
                            name: "expand_more"
                            size: 28
                            color: Theme.accentInk
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: Messages.text("loadMoreNodes")
                            font.pixelSize: Theme.type.label
                            font.weight: Font.DemiBold
                            color: Theme.accentInk
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.alignment: Qt.AlignHCenter
                            text: Messages.text("nodesRemaining", [String(vm.remaining)])
                            font.pixelSize: Theme.type.labelSmall
                            color: Theme.alpha(Theme.onSurface, 0.5)
                        }
                        Item {
                            Layout.fillHeight: true
                        }
                    }
                    onClicked: vm.loadMore()
                }

                // A node.
                AbstractButton {
                    objectName: "node_" + cell.name
                    visible: !cell.loadMore
                    x: 0
                    y: 0
                    width: cell.width - grid.gap
                    height: cell.height - grid.gap
                    background: Rectangle {
                        radius: 16
                        color: cell.selected ? Theme.alpha(Theme.primary, 0.12) : Theme.subtleFill
                        border.width: cell.selected ? 2 : 0
                        border.color: Theme.primary
                    }
                    contentItem: ColumnLayout {
                        spacing: 6
                        Label {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.margins: 12
                            Layout.bottomMargin: 0
                            text: cell.name
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: cell.selected ? Font.DemiBold : Font.Medium
                            color: sheet.nodeText
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 24
                            Layout.margins: 12
                            Layout.topMargin: 0
                            Rectangle {
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(typeLabel.implicitWidth + 10, parent.width - delayArea.width - 6)
                                height: typeLabel.implicitHeight + 4
                                radius: 4
                                color: Theme.hairline
                                clip: true
                                Label {
                                    id: typeLabel
                                    textFormat: Text.PlainText
                                    x: 5
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 10
                                    text: cell.type
                                    font.pixelSize: Theme.type.caption
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    color: Theme.mutedText
                                }
                            }
                            // The delay area: a tap tests this node alone.
                            Item {
                                id: delayArea
                                objectName: "delayArea"
                                anchors.right: parent.right
                                width: Math.min(70, Math.max(28, delayRow.implicitWidth))
                                height: parent.height
                                BusyIndicator {
                                    anchors.centerIn: parent
                                    visible: cell.testing
                                    running: cell.testing
                                    width: 14
                                    height: 14
                                    padding: 0
                                }
                                Row {
                                    id: delayRow
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !cell.testing
                                    spacing: 2
                                    readonly property color tone: cell.delayColor
                                    Label {
                                        textFormat: Text.PlainText
                                        visible: cell.delayText !== ""
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: Messages.follow(cell.delayText)
                                        font.pixelSize: Theme.type.caption
                                        font.weight: Font.DemiBold
                                        color: delayRow.tone
                                    }
                                    ModuleGlyph {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "speed"
                                        size: cell.delayText !== "" ? 12 : 14
                                        color: cell.delayText !== "" ? delayRow.tone : Theme.outlineVariant
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: !cell.testing
                                    onClicked: vm.testNode(cell.name)
                                }
                            }
                        }
                    }
                    onClicked: vm.selectNode(cell.name)
                }
            }
        }
    }
}
