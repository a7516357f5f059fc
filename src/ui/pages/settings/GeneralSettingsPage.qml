import QtQuick
import Kerravo.Ui

// The general settings list.
Item {
    objectName: "generalSettingsPage"
    GeneralSettingsPageState { id: vm }

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
