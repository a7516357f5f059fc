import QtQuick
import Kerravo.Ui

// The dns settings list.
Item {
    objectName: "dnsSettingsPage"
    DnsSettingsPageState { id: vm }

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
