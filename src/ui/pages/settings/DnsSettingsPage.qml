import QtQuick
import Kerravo.Ui

// The dns settings list.
Item {
    objectName: "dnsSettingsPage"
    DnsSettingsPageState { id: vm }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    SettingsList {
        anchors.fill: parent
        vm: vm
    }
}
