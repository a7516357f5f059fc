import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Edits one text: Submit closes with it when the validator (a function of
// the text answering an error text, or nothing) lets it pass; Reset, offered
// when a default differs from the opening text, closes with the default;
// Cancel and Esc close with nothing.
CommonDialog {
    id: dialog
    property string value
    property var defaultValue
    property string suffixText
    property var validator: null

    InputDialogState {
        id: inputState
        value: dialog.value
        defaultValue: dialog.defaultValue === undefined ? null : dialog.defaultValue
    }
    // Shown from the first edit on.
    property bool touched: false
    readonly property string error: validator ? (validator(field.text) || "") : ""

    function submit() {
        const result = inputState.submit(field.text, dialog.error)
        touched = true
        if (result !== undefined)
            dialog.closeWith(result)
    }

    ColumnLayout {
        width: 320
        spacing: 4
        TextField {
            id: field
            objectName: "inputField"
            Layout.fillWidth: true
            text: dialog.value
            selectByMouse: true
            rightPadding: suffix.visible ? suffix.implicitWidth + 16 : 12
            onTextEdited: dialog.touched = true
            onAccepted: dialog.submit()
            // The field holds the keyboard: Esc leaves the dialog unchanged.
            Keys.onEscapePressed: dialog.closeWith(undefined)
            Component.onCompleted: forceActiveFocus()
            Text {
                id: suffix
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
            objectName: "inputError"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: dialog.touched && dialog.error.length > 0
            text: dialog.error
            color: Theme.error
            font.pixelSize: Theme.type.bodySmall
        }
    }

    // Decided once, by the text the dialog opened with.
    readonly property bool offerReset: inputState.showReset
    actions: [
        Button {
            objectName: "inputCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "inputReset"
            visible: dialog.offerReset
            flat: true
            text: Messages.text("reset")
            onClicked: dialog.closeWith(inputState.reset())
        },
        Button {
            objectName: "inputSubmit"
            flat: true
            text: Messages.text("submit")
            onClicked: dialog.submit()
        }
    ]
}
