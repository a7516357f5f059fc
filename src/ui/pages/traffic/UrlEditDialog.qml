import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Edits one download address: Submit closes with the text unless it is
// empty; Reset, offered when a default differs from the opening address,
// closes with the default. An address that travels unencrypted (http, ftp)
// is flagged under the field.
CommonDialog {
    id: dialog
    property string value
    property var defaultValue

    InputDialogState {
        id: inputState
        value: dialog.value
        defaultValue: dialog.defaultValue === undefined ? null : dialog.defaultValue
    }
    GeoUrlCheck {
        id: check
    }
    readonly property string warning: check.warning(field.text)

    function submit() {
        const result = inputState.submit(field.text, field.text.length === 0 ? "empty" : "")
        if (result !== undefined)
            dialog.closeWith(result)
    }

    ColumnLayout {
        width: 360
        spacing: 4
        TextArea {
            id: field
            objectName: "urlField"
            Layout.fillWidth: true
            text: dialog.value
            wrapMode: TextArea.WrapAnywhere
            selectByMouse: true
            leftPadding: 12
            rightPadding: 12
            topPadding: 10
            bottomPadding: 10
            // One to five lines.
            Layout.maximumHeight: 5 * font.pixelSize * 1.5 + topPadding + bottomPadding
            background: Rectangle {
                radius: 4
                color: "transparent"
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? Theme.primary : Theme.outline
            }
            Component.onCompleted: forceActiveFocus()
        }
        Text {
            objectName: "urlWarning"
            Layout.fillWidth: true
            visible: dialog.warning.length > 0
            text: dialog.warning
            wrapMode: Text.Wrap
            color: Theme.warning
            font.pixelSize: Theme.type.bodySmall
        }
    }

    readonly property bool offerReset: inputState.showReset
    actions: [
        Button {
            objectName: "urlReset"
            visible: dialog.offerReset
            flat: true
            text: Messages.text("reset")
            onClicked: dialog.closeWith(inputState.reset())
        },
        Button {
            objectName: "urlSubmit"
            flat: true
            text: Messages.text("submit")
            onClicked: dialog.submit()
        }
    ]
}
