import QtQuick
import Kerravo.Ui

// The application settings list.
Item {
    objectName: "applicationSettingsPage"
    ApplicationSettingsPageState { id: vm }

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
