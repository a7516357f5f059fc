import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The group and node that carry the traffic, with the node's delay; a tap
// opens the node picker.
Item {
    id: root
    objectName: "locationSelectorModule"
    implicitHeight: card.implicitHeight
    implicitWidth: 360

    // The page's state, set by the page: its node update runs after the
    // picker closed itself.
    property var pageState: null
    signal updateNodesRequested

    LocationSelectorState {
        id: vm
    }

    function openPicker() {
        if (vm.openGroupName.length === 0)
            return null;
        const sheet = sheetComponent.createObject(root.Window.window ? root.Window.window.contentItem : root, { initialGroupName: vm.openGroupName });
        sheet.open();
        return sheet;
    }

    Component {
        id: sheetComponent
        ProxySelectorSheet {
            onUpdateNodes: {
                close();
                root.updateNodesRequested();
                if (root.pageState)
                    root.pageState.updateNodes();
            }
        }
    }

    ItemDelegate {
        id: card
        objectName: "locationCard"
        width: root.width
        implicitHeight: 72
        padding: 14
        background: Rectangle {
            radius: 16
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: Theme.outlineVariant
        }
        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                width: 44
                height: 44
                radius: 12
                color: Theme.alpha(Theme.primary, 0.1)
                ModuleGlyph {
                    anchors.centerIn: parent
                    name: "location_on"
                    size: 22
                    color: Theme.accentInk
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "locationTitle"
                    Layout.fillWidth: true
                    text: Messages.follow(vm.title)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.type.titleSmall
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurface
                }
                Label {
                    objectName: "locationNode"
                    Layout.fillWidth: true
                    text: Messages.follow(vm.nodeLine)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.type.label
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurfaceVariant
                }
            }
            Rectangle {
                visible: vm.badge.length > 0
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: badgeText.implicitHeight + 6
                radius: 8
                color: Theme.alpha(Theme.primary, 0.1)
                Label {
                    id: badgeText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: Messages.follow(vm.badge)
                    font.pixelSize: Theme.type.labelSmall
                    font.weight: Font.DemiBold
                    color: Theme.accentInk
                }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "locationDelay"
                visible: vm.delayText !== ""
                text: Messages.follow(vm.delayText)
                font.pixelSize: Theme.type.bodyMedium
                font.weight: Font.DemiBold
                color: vm.delayColor
            }
            ModuleGlyph {
                name: "chevron_right"
                color: Theme.alpha(Theme.onSurface, 0.38)
            }
        }
        onClicked: root.openPicker()
    }
}
