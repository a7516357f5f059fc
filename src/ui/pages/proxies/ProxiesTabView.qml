import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// The tab layout: a strip with one tab per group (and "More" when it does
// not fit) over one grid of node cards per group.
Item {
    id: view
    objectName: "proxiesTabView"
    readonly property string localeName: Messages.localeName

    ProxiesTabModel {
        id: tabs
    }
    Component.onCompleted: tabs.setUp()
    Component.onDestruction: tabs.dispose()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.dark ? Theme.surface : "#FFF5F5F5" }
            GradientStop { position: 1; color: Theme.dark ? Theme.surface : "#FFFFFFFF" }
        }
    }

    EmptyTip {
        objectName: "proxiesEmpty"
        anchors.fill: parent
        visible: !tabs.hasGroups
        message: { view.localeName; return Messages.message("nullTip", [Messages.message("proxies")]) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: tabs.hasGroups

        Rectangle {
            id: stripArea
            Layout.fillWidth: true
            implicitHeight: 48
            color: Theme.dark ? Theme.surface : "#FFFFFFFF"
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
                        color: selected ? Theme.primary : (Theme.dark ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.7) : "#FF757575")
                        font.pixelSize: selected ? 15 : 14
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
                color: Theme.dark ? Theme.surface : "#FFFFFFFF"
                border.color: Qt.rgba(0, 0, 0, 0.05)
                width: moreRow.implicitWidth + 24
                height: moreRow.implicitHeight + 12
                Row {
                    id: moreRow
                    anchors.centerIn: parent
                    spacing: 4
                    MaterialIcon { name: "expand_more"; size: 18; color: Theme.primary }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: { view.localeName; return Messages.message("more") }
                        color: Theme.primary
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (typeof window !== "undefined" && window.showAdaptiveSheet)
                                   window.showAdaptiveSheet(chooser, Messages.message("proxyGroup"))
                }
            }
        }

        StackLayout {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: Math.max(0, tabs.currentIndex)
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
            Flow {
                id: chips
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                Repeater {
                    model: tabs.groupNames
                    delegate: Rectangle {
                        required property string modelData
                        readonly property bool selected: modelData === tabs.currentGroupName
                        radius: 20
                        width: chipText.implicitWidth + 40
                        height: chipText.implicitHeight + 20
                        color: selected ? Theme.primary : (Theme.dark ? Theme.surfaceContainer : "#FFF5F5F5")
                        border.width: selected ? 2 : 1
                        border.color: selected ? Theme.primary : Qt.rgba(0.5, 0.5, 0.5, 0.3)
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: modelData
                            color: selected ? "white" : (Theme.dark ? Theme.onSurface : "#FF424242")
                            font.pixelSize: 14
                            font.weight: selected ? Font.DemiBold : Font.Medium
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: tabs.chooseGroup(modelData)
                        }
                    }
                }
            }
        }
    }
}
