import QtQuick
import Kerravo.Ui

// The general settings list.
Item {
    objectName: "generalSettingsPage"
    GeneralSettingsPageState { id: vm }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
