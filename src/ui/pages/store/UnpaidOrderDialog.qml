import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The panel refused a new order while an earlier one is unpaid or being
// activated: its message and the way to the order history (true).
CommonDialog {
    id: dialog
    property string message
    title: Messages.text("orderReminder")
    titleIcon: "receipt_long"
    titleIconColour: Theme.warning
    surfaceColour: Theme.sheetSurface
    actionsFill: true
    ColumnLayout {
        // As wide as a narrow window allows, so both buttons keep their words.
        width: Math.min(360, Math.max(280, dialog.Window.width - 80))
        spacing: 8
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.message
            textFormat: Text.PlainText
            color: Theme.mutedText
            font.pixelSize: Theme.type.titleSmall
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Messages.text("youCan") + "\n• " + Messages.text("goToOrderHistory") + "\n• " + Messages.text("cancelExistingOrder")
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
        }
    }
    actions: [
        Button {
            flat: true
            cornerRadius: 10
            fitLabel: true
            text: Messages.text("handleLater")
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "viewOrders"
            highlighted: true
            cornerRadius: 10
            fitLabel: true
            text: Messages.text("viewOrders")
            onClicked: dialog.closeWith(true)
        }
    ]
}
