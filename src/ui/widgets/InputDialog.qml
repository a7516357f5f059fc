import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Edits one text in an outlined field of one to five lines: Submit (or
// Enter) closes with it when the validator (a function of the text answering
// an error text, or nothing) lets it pass; Reset, offered while a default
// differs from the field's text, puts the default into the field; Esc or a
// tap outside closes with nothing.
CommonDialog {
    id: dialog
    property string value
    property var defaultValue
    property string suffixText
    property string helpText
    property var validator: null

    InputDialogState {
        id: inputState
        value: dialog.value
        defaultValue: dialog.defaultValue === undefined ? null : dialog.defaultValue
    }
    // Shown from the first edit on.
    property bool touched: false
    readonly property alias field: fieldBox.field
    readonly property string error: validator ? (validator(fieldBox.text) || "") : ""

    function submit() {
        const result = inputState.submit(fieldBox.text, dialog.error)
        touched = true
        if (result !== undefined)
            dialog.closeWith(result)
    }

    ColumnLayout {
        width: 320
        spacing: 4
        OutlinedTextArea {
            id: fieldBox
            objectName: "inputFieldBox"
            fieldName: "inputField"
            Layout.fillWidth: true
            maxLines: 5
            text: dialog.value
            failed: dialog.touched && dialog.error.length > 0
            endPadding: suffix.visible ? suffix.implicitWidth + 24 : 12
            onEdited: dialog.touched = true
            onAccepted: dialog.submit()
            onEscaped: dialog.closeWith(undefined)
            Component.onCompleted: field.forceActiveFocus()
            Text {
                id: suffix
                parent: fieldBox
                textFormat: Text.PlainText
                visible: dialog.suffixText.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.suffixText
                color: Theme.onSurfaceVariant
            }
        }
        Text {
            textFormat: Text.PlainText
            id: errorText
            objectName: "inputError"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: dialog.touched && dialog.error.length > 0
            text: dialog.error
            color: Theme.error
            font.pixelSize: Theme.type.bodySmall
        }
        Text {
            textFormat: Text.PlainText
            objectName: "inputHelp"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: dialog.helpText.length > 0 && !errorText.visible
            text: dialog.helpText
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodySmall
        }
    }

    // Reset and Submit stand 4 apart.
    actionSpacing: 4
    actions: [
        Button {
            objectName: "inputReset"
            visible: inputState.offersResetFor(fieldBox.text)
            flat: true
            text: Messages.text("reset")
            onClicked: {
                fieldBox.text = inputState.reset()
                dialog.field.cursorPosition = dialog.field.length
                dialog.field.forceActiveFocus()
            }
        },
        Button {
            objectName: "inputSubmit"
            flat: true
            text: Messages.text("submit")
            onClicked: dialog.submit()
        }
    ]
}
