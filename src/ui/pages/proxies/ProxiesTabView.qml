import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The tab layout: a strip with one tab per group (and "More" when it does
// not fit) over one grid of node cards per group.
Item {
    id: view
    objectName: "proxiesTabView"

    ProxiesTabModel {
        id: tabs
    }

    // The "More" chooser while it is open; a choice closes it.
    property var chooserSheet: null
    function closeChooser() {
        const sheet = chooserSheet
        chooserSheet = null
        if (!sheet)
            return
        if (typeof sheet.close === "function")
            sheet.close()
        else if (typeof sheet.closeRequested === "function")
            sheet.closeRequested()
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.dark ? Theme.surface : Theme.subtleFill }
            GradientStop { position: 1; color: Theme.surface }
        }
    }

    EmptyTip {
        objectName: "proxiesEmpty"
        anchors.fill: parent
        visible: !tabs.hasGroups
        message: Messages.text("nullTip", [Messages.text("proxies")])
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: tabs.hasGroups

        Rectangle {
            id: stripArea
            Layout.fillWidth: true
            implicitHeight: 48
            color: Theme.surface
            z: 1
            readonly property bool overflow: strip.contentWidth > strip.width + 1

            ListView {
                id: strip
                objectName: "proxiesTabStrip"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16 + (stripArea.overflow ? 70 : 0)
                orientation: ListView.Horizontal
                clip: true
                model: tabs.groupNames
                currentIndex: tabs.currentIndex
                boundsBehavior: Flickable.StopAtBounds
                highlightMoveDuration: 300
                delegate: Item {
                    required property string modelData
                    required property int index
                    readonly property bool selected: index === tabs.currentIndex
                    width: tabText.implicitWidth + 32
                    height: strip.height
                    Text {
                        id: tabText
                        anchors.centerIn: parent
                        text: modelData
                        color: selected ? Theme.accentInk : Theme.mutedText
                        font.pixelSize: selected ? Theme.type.titleSmall : Theme.type.bodyMedium
                        font.weight: selected ? Font.DemiBold : Font.Medium
                    }
                    Rectangle {
                        visible: selected
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        height: 3
                        color: Theme.primary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: tabs.selectIndex(index)
                    }
                }
            }

            Rectangle {
                objectName: "proxiesMoreButton"
                visible: stripArea.overflow
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                radius: 20
                color: Theme.surface
                border.color: Theme.hairline
                width: moreRow.implicitWidth + 24
                height: moreRow.implicitHeight + 12
                Row {
                    id: moreRow
                    anchors.centerIn: parent
                    spacing: 4
                    MaterialIcon { name: "expand_more"; size: 18; color: Theme.accentInk }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Messages.text("more")
                        color: Theme.accentInk
                        font.pixelSize: Theme.type.bodySmall
                        font.weight: Font.Medium
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (typeof window !== "undefined" && window.showAdaptiveSheet)
                                   view.chooserSheet = window.showAdaptiveSheet(chooser, () => Messages.text("proxyGroup"))
                }
            }
        }

        // One page per group; a swipe or a tab moves between them.
        SwipeView {
            id: pages
            objectName: "proxyGroupPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            currentIndex: Math.max(0, tabs.currentIndex)
            onCurrentIndexChanged: if (currentIndex !== tabs.currentIndex && currentIndex >= 0)
                                       tabs.selectIndex(currentIndex)
            Repeater {
                model: tabs.groupNames
                delegate: ProxyGroupGrid {
                    required property string modelData
                    groupName: modelData
                    columns: Math.max(1, tabs.columns)
                    cardHeight: tabs.cardHeight
                    cardType: tabs.cardType
                }
            }
        }
    }

    Component {
        id: chooser
        Flickable {
            contentHeight: chips.implicitHeight + 32
            clip: true
            CenteredFlow {
                id: chips
                objectName: "proxyGroupChips"
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                rowSpacing: 12
                Repeater {
                    model: tabs.groupNames
                    delegate: Rectangle {
                        required property string modelData
                        readonly property bool selected: modelData === tabs.currentGroupName
                        radius: 20
                        width: chipText.implicitWidth + 40
                        height: chipText.implicitHeight + 20
                        color: selected ? Theme.primary : Theme.subtleFill
                        border.width: selected ? 2 : 1
                        border.color: selected ? Theme.primary : Theme.alpha(Theme.muted, 0.3)
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: modelData
                            color: selected ? Theme.onPrimary : Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: selected ? Font.DemiBold : Font.Medium
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                tabs.chooseGroup(modelData)
                                view.closeChooser()
                            }
                        }
                    }
                }
            }
        }
    }
}
