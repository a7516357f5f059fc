import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// A message with Confirm (true) and, when cancelable, Cancel (false).
CommonDialog {
    id: dialog
    property string message
    property string confirmText: Messages.text("confirm")
    property bool cancelable: true
    // The colour of Confirm's text (red where it warns), or a theme tone's
    // name for it ("danger").
    property string confirmTone
    property color confirmColor: confirmTone.length > 0 ? Theme.tone(confirmTone, Material.foreground)
                                                        : Material.foreground
    // A fill makes Confirm a filled button of that colour (a destructive
    // step, such as closing a ticket); transparent: a text button.
    property color confirmFill: "transparent"

    ScrollView {
        width: 300
        height: Math.min(messageText.implicitHeight, 200)
        clip: true
        TextEdit {
            id: messageText
            objectName: "tipMessage"
            width: 300
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: dialog.message
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.Medium
        }
    }

    actions: [
        Button {
            objectName: "tipCancel"
            visible: dialog.cancelable
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "tipConfirm"
            readonly property bool filled: dialog.confirmFill.a > 0
            flat: !filled
            highlighted: filled
            cornerRadius: filled ? 8 : 2
            text: dialog.confirmText
            Material.background: filled ? dialog.confirmFill : undefined
            Material.foreground: filled ? Theme.onColour(dialog.confirmFill) : dialog.confirmColor
            onClicked: dialog.closeWith(true)
        }
    ]
}
