import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The hub of the core settings: General, Network and DNS, the last two with
// their reset in the title bar.
Item {
    id: page
    objectName: "basicConfigPage"
    BasicConfigPageState { id: vm }

    Component { id: generalPage; GeneralSettingsPage {} }
    Component { id: networkPage; NetworkSettingsPage {} }
    Component { id: dnsPage; DnsSettingsPage {} }

    Flickable {
        anchors.fill: parent
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 16 + Theme.floatingButtonRoom
        clip: true
        Column {
            id: column
            width: parent.width
            ActionTile {
                objectName: "hubGeneral"
                width: parent.width
                kind: "page"
                title: Messages.text("general")
                subtitle: Messages.text("generalDesc")
                leading: Component { MaterialIcon { name: "settings"; size: 22; color: Theme.onSurfaceVariant } }
                page: generalPage
            }
            ActionTile {
                objectName: "hubNetwork"
                width: parent.width
                kind: "page"
                title: Messages.text("network")
                subtitle: Messages.text("networkDesc")
                leading: Component { MaterialIcon { name: "lan"; size: 22; color: Theme.onSurfaceVariant } }
                page: networkPage
                pageActions: [
                    ToolButton {
                        objectName: "resetNetwork"
                        contentItem: MaterialIcon { name: "restore"; color: Theme.onSurface }
                        ToolTip.visible: hovered
                        ToolTip.text: Messages.text("reset")
                        onClicked: vm.resetNetwork()
                    }
                ]
            }
            ActionTile {
                objectName: "hubDns"
                width: parent.width
                kind: "page"
                title: "DNS"
                subtitle: Messages.text("dnsDesc")
                leading: Component { MaterialIcon { name: "public"; size: 22; color: Theme.onSurfaceVariant } }
                page: dnsPage
                pageActions: [
                    ToolButton {
                        objectName: "resetDns"
                        contentItem: MaterialIcon { name: "restore"; color: Theme.onSurface }
                        ToolTip.visible: hovered
                        ToolTip.text: Messages.text("reset")
                        onClicked: vm.resetDns()
                    }
                ]
            }
        }
    }
}
