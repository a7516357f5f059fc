import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Edits a map of texts in its order, as ListEditor does a list: entries are
// {key, value}; keys are unique, values may repeat; an edited entry keeps its
// place even when its key changes.
Item {
    id: editor
    property string title
    property alias entries: model.entries
    property string keyLabel: Messages.text("key")
    property string valueLabel: Messages.text("value")
    // The values are icons: each row leads with the icon, its text in at
    // most two lines.
    property bool valuesAreIcons: false
    signal changed(var entries)

    MapEditorModel {
        id: model
        onChanged: function (entries) { editor.changed(entries) }
    }

    property int editing: -2
    property int dialogId: -1
    Connections {
        target: Dialogs
        enabled: editor.dialogId >= 0
        function onFinished(id, result) {
            if (id !== editor.dialogId)
                return
            editor.dialogId = -1
            if (result !== undefined)
                model.commit(result.key, result.value, editor.editing)
        }
    }
    function addOrEdit(index) {
        editing = index
        const entry = index >= 0 ? model.entries[index] : { key: "", value: "" }
        dialogId = Dialogs.open("widgets/EntryInputDialog.qml", {
            title: editor.title, hasKey: true,
            keyLabel: editor.keyLabel, keyValue: entry.key,
            keyValidator: function (text) { return model.validateKey(text, index) },
            valueLabel: editor.valueLabel, valueValue: entry.value
        })
    }

    EmptyTip {
        anchors.fill: parent
        visible: model.entries.length === 0
        message: Messages.text("noData")
    }

    ReorderableList {
        anchors.fill: parent
        visible: model.entries.length > 0
        rows: model.entries
        onMoveRequested: function (from, to) { model.move(from, to) }
        rowDelegate: Component {
            ActionTile {
                property var row
                property int rowIndex
                title: row ? row.key : ""
                subtitle: row ? row.value : ""
                subtitleLines: editor.valuesAreIcons ? 2 : 1000
                leading: editor.valuesAreIcons ? iconLeading : null
                Component {
                    id: iconLeading
                    Rectangle {
                        implicitWidth: 42
                        implicitHeight: 42
                        radius: 16
                        color: "transparent"
                        clip: true
                        IconImage {
                            anchors.fill: parent
                            size: 42
                            icon: row ? row.value : ""
                        }
                    }
                }
                trailing: Component {
                    ToolButton {
                        contentItem: MaterialIcon { name: "delete" }
                        onClicked: model.remove(rowIndex)
                    }
                }
                onTriggered: editor.addOrEdit(rowIndex)
            }
        }
    }

    RoundButton {
        objectName: "addEntry"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        highlighted: true
        contentItem: MaterialIcon { name: "add"; color: Theme.onPrimary }
        onClicked: editor.addOrEdit(-1)
    }
}
