import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The rows of a settings list state (`vm`, a SettingsListState): section
// headers, switches, choices, text inputs, the ports dialog and the editor
// sub-pages of list and map settings. Each row reports its change to `vm`.
ListView {
    id: list
    property var vm
    clip: true
    model: vm ? vm.rows : null
    // Room under the last row for the floating support button.
    bottomMargin: 16 + Theme.floatingButtonRoom
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Component {
        id: editorPage
        SettingsEditorPage {}
    }

    delegate: Item {
        id: row
        required property string rowId
        required property string kind
        required property string title
        required property string subtitle
        required property string icon
        required property bool checked
        required property string value
        required property var options
        required property var optionTexts
        required property string suffix
        required property string help
        required property var defaultValue
        width: ListView.view.width
        implicitHeight: kind === "section" ? header.implicitHeight : tile.implicitHeight

        SectionHeader {
            id: header
            visible: row.kind === "section"
            width: parent.width
            title: row.title
        }
        ActionTile {
            id: tile
            objectName: "setting_" + row.rowId
            visible: row.kind !== "section"
            width: parent.width
            kind: row.kind === "ports" || row.kind === "copy" ? "plain" : row.kind
            title: row.title
            subtitle: row.subtitle
            isChecked: row.checked
            value: row.value
            suffixText: row.suffix
            helpText: row.help
            defaultValue: row.defaultValue === null ? undefined : row.defaultValue
            validator: row.kind === "input" ? function (text) { return list.vm.validate(row.rowId, text) } : null
            options: row.options
            textOf: function (option) { return row.optionTexts[row.options.indexOf(option)] }
            page: row.kind === "page" ? editorPage : null
            pageProperties: ({ field: row.rowId })
            // Only the bypass list has a reset in its title bar.
            pageActions: [
                ToolButton {
                    objectName: "resetBypass"
                    visible: row.rowId === "bypassDomain"
                    contentItem: MaterialIcon { name: "restore"; color: Theme.onSurface }
                    ToolTip.visible: hovered
                    ToolTip.text: Messages.text("reset")
                    onClicked: list.vm.resetBypass()
                }
            ]
            leading: row.icon.length > 0 ? leadingIcon : null
            Component {
                id: leadingIcon
                MaterialIcon { name: row.icon; size: 22; color: Theme.onSurfaceVariant }
            }
            onChanged: value => list.vm.change(row.rowId, value)
            onTriggered: {
                if (row.kind === "ports")
                    Dialogs.open("pages/settings/PortsDialog.qml", {})
                else if (row.kind === "copy")
                    list.vm.copy(row.rowId)
            }
        }
    }
}
