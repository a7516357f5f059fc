import QtQuick
import Kerravo.Ui

// The network settings list.
Item {
    objectName: "networkSettingsPage"
    NetworkSettingsPageState { id: vm }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
