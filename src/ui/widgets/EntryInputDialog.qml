import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A list item (value only) or a map entry (key and value). Confirm closes
// with the value text, or with {key, value}, once both fields pass their own
// check and are not empty.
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

    ColumnLayout {
        width: 320
        spacing: 16
        ColumnLayout {
            visible: dialog.hasKey
            Layout.fillWidth: true
            TextField {
                id: keyField
                objectName: "entryKey"
                Layout.fillWidth: true
                placeholderText: dialog.keyLabel
                text: dialog.keyValue
                selectByMouse: true
                onTextEdited: dialog.touched = true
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
            TextField {
                id: valueField
                objectName: "entryValue"
                Layout.fillWidth: true
                placeholderText: dialog.valueLabel
                text: dialog.valueValue
                selectByMouse: true
                onTextEdited: dialog.touched = true
                onAccepted: confirm.clicked()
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
            id: confirm
            objectName: "entryConfirm"
            flat: true
            text: Messages.text("confirm")
            onClicked: {
                dialog.touched = true
                if (dialog.keyError.length > 0 || dialog.valueError.length > 0)
                    return
                dialog.closeWith(dialog.hasKey ? { key: keyField.text, value: valueField.text } : valueField.text)
            }
        }
    ]
}
