import QtQuick
import Kerravo.Ui

// The network settings list.
Item {
    objectName: "networkSettingsPage"
    NetworkSettingsPageState { id: vm }

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
