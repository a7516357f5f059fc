import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A list item (value only) or a map entry (key and value), each in an
// outlined field with its label on the outline (the key up to two lines, the
// value up to three). Confirm closes with the value text, or with
// {key, value}, once both fields pass their own check and are not empty.
CommonDialog {
    id: dialog
    property bool hasKey: false
    property string keyLabel: Messages.text("key")
    property string keyValue
    property var keyValidator: null
    property string valueLabel: Messages.text("value")
    property string valueValue
    property var valueValidator: null

    property bool touched: false
    readonly property string keyError: hasKey ? rules.keyError(keyField.text, keyValidator ? (keyValidator(keyField.text) || "") : "") : ""
    readonly property string valueError: rules.valueError(valueField.text, valueValidator ? (valueValidator(valueField.text) || "") : "")

    EntryInputState {
        id: rules
    }

    function confirm() {
        dialog.touched = true
        if (dialog.keyError.length > 0 || dialog.valueError.length > 0)
            return
        dialog.closeWith(dialog.hasKey ? { key: keyField.text, value: valueField.text } : valueField.text)
    }

    ColumnLayout {
        width: 320
        spacing: 16
        ColumnLayout {
            visible: dialog.hasKey
            Layout.fillWidth: true
            spacing: 4
            OutlinedTextArea {
                id: keyField
                fieldName: "entryKey"
                Layout.fillWidth: true
                label: dialog.keyLabel
                maxLines: 2
                text: dialog.keyValue
                failed: dialog.touched && dialog.keyError.length > 0
                onEdited: dialog.touched = true
                onAccepted: valueField.field.forceActiveFocus()
                onEscaped: dialog.closeWith(undefined)
            }
            Text {
                textFormat: Text.PlainText
                visible: dialog.touched && dialog.keyError.length > 0
                text: dialog.keyError
                color: Theme.error
                font.pixelSize: Theme.type.bodySmall
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            OutlinedTextArea {
                id: valueField
                fieldName: "entryValue"
                Layout.fillWidth: true
                label: dialog.valueLabel
                maxLines: 3
                text: dialog.valueValue
                failed: dialog.touched && dialog.valueError.length > 0
                onEdited: dialog.touched = true
                onAccepted: dialog.confirm()
                onEscaped: dialog.closeWith(undefined)
            }
            Text {
                textFormat: Text.PlainText
                objectName: "entryValueError"
                visible: dialog.touched && dialog.valueError.length > 0
                text: dialog.valueError
                color: Theme.error
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }

    actions: [
        Button {
            id: confirmButton
            objectName: "entryConfirm"
            flat: true
            text: Messages.text("confirm")
            onClicked: dialog.confirm()
        }
    ]
}
