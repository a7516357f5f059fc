import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The editor of one list or map setting, opened from its row as a sub-page.
Item {
    id: page
    objectName: "settingsEditorPage"
    property string field

    SettingsEditorPageState {
        id: vm
        field: page.field
    }

    ListEditor {
        anchors.fill: parent
        visible: !vm.isMap
        title: vm.title
        items: vm.items
        onChanged: items => vm.changeItems(items)
    }
    MapEditor {
        anchors.fill: parent
        visible: vm.isMap
        title: vm.title
        entries: vm.entries
        onChanged: entries => vm.changeEntries(entries)
    }
}
