import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The "Proxies" page: the groups of the running configuration as tabs or as
// one list, "Update Nodes", and the menu of settings, providers and icons.
PageScaffold {
    id: page
    objectName: "proxiesView"
    pageLabel: "proxies"
    title: Messages.text("proxies")
    backgroundColor: Theme.surface

    ProxiesPageState {
        id: vm
    }

    function openSettings() {
        if (typeof window !== "undefined" && window.showAdaptiveSheet)
            window.showAdaptiveSheet(settingsBody, () => Messages.text("settings"))
    }
    function openProviders() {
        if (typeof window !== "undefined" && window.showExtendPage)
            window.showExtendPage(providersBody, () => Messages.text("providers"), { actions: providersActions })
    }
    function openIconConfiguration() {
        if (typeof window !== "undefined" && window.showExtendPage)
            window.showExtendPage(iconsBody, () => Messages.text("iconConfiguration"))
    }
    // The view model's menu with each entry's action bound to its opener.
    function menuItems() {
        const openers = { settings: page.openSettings, providers: page.openProviders,
                          iconConfiguration: page.openIconConfiguration }
        return Messages.follow(vm.menu).map(e => ({ label: e.label, icon: e.icon, action: openers[e.action] }))
    }

    Component { id: settingsBody; ProxiesSettingView {} }
    Component { id: providersBody; ProvidersView {} }
    // The providers sheet's action: every provider updated at once.
    ProvidersModel { id: providersUpdate }
    property list<Item> providersActions: [
        ToolButton {
            objectName: "updateAllProviders"
            contentItem: MaterialIcon { name: "sync"; color: Theme.onSurface }
            onClicked: providersUpdate.updateAll()
        }
    ]
    Component { id: iconsBody; IconConfigurationView {} }

    actions: [
        Button {
            objectName: "updateNodesButton"
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            implicitHeight: 32
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            // The accent, with rounded ends; its label takes the colour that
            // reads on it (white, or dark on a light accent).
            cornerRadius: 16
            Material.background: Theme.primary
            contentItem: Row {
                spacing: 4
                MaterialIcon { name: "rocket_launch"; size: 16; color: Theme.onPrimary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: Messages.text("updateNodes")
                    color: Theme.onPrimary
                    font.pixelSize: Theme.type.bodySmall
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: vm.updateNodes()
        },
        PopupMenuBox {
            id: menuBox
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            popup: Component {
                CommonPopupMenu { items: page.menuItems() }
            }
            ToolButton {
                objectName: "proxiesMenuButton"
                contentItem: MaterialIcon { name: "more_vert"; color: Theme.onSurfaceVariant }
                onClicked: menuBox.open(Qt.point(0, 20))
            }
        }
    ]

    floatingButton: vm.isTab ? delayButton : null
    Component {
        id: delayButton
        DelayTestButton { pageState: vm }
    }

    Loader {
        objectName: "proxiesBody"
        anchors.fill: parent
        sourceComponent: vm.isTab ? tabBody : listBody
    }
    Component { id: tabBody; ProxiesTabView {} }
    Component { id: listBody; ProxiesListView {} }
}
