import QtQuick
import Kerravo.Ui

// The application settings list.
Item {
    objectName: "applicationSettingsPage"
    ApplicationSettingsPageState { id: vm }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
