import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Edits a list of texts: one card per element, reordered by dragging after a
// long press, edited by a tap, deleted by its button, added with the floating
// button. Every change is a new list handed to the owner by `changed`; the
// owner sets `items` again.
Item {
    id: editor
    property string title
    property alias items: model.items
    signal changed(var items)

    ListEditorModel {
        id: model
        onChanged: function (items) { editor.changed(items) }
    }

    property int editing: -2
    Connections {
        target: Dialogs
        enabled: editor.dialogId >= 0
        function onFinished(id, result) {
            if (id !== editor.dialogId)
                return
            editor.dialogId = -1
            if (result !== undefined)
                model.commit(result, editor.editing)
        }
    }
    property int dialogId: -1
    function addOrEdit(index) {
        editing = index
        dialogId = Dialogs.open("widgets/EntryInputDialog.qml", {
            title: editor.title,
            valueValue: index >= 0 ? model.items[index] : "",
            valueValidator: function (text) { return model.validate(text, index) }
        })
    }

    EmptyTip {
        anchors.fill: parent
        visible: model.rows.length === 0
        message: Messages.text("noData")
    }

    ReorderableList {
        anchors.fill: parent
        visible: model.rows.length > 0
        rows: model.rows
        onMoveRequested: function (from, to) { model.move(from, to) }
        rowDelegate: Component {
            ActionTile {
                property var row
                property int rowIndex
                title: row ? row.text : ""
                trailing: Component {
                    ToolButton {
                        objectName: "deleteItem"
                        contentItem: MaterialIcon { name: "delete" }
                        onClicked: model.remove(rowIndex)
                    }
                }
                onTriggered: editor.addOrEdit(rowIndex)
            }
        }
    }

    RoundButton {
        objectName: "addItem"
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
