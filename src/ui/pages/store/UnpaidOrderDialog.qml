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
    ColumnLayout {
        width: 320
        spacing: 8
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.message
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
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
        Button { flat: true; text: Messages.text("handleLater"); onClicked: dialog.closeWith(false) },
        Button { objectName: "viewOrders"; highlighted: true; text: Messages.text("viewOrders"); onClicked: dialog.closeWith(true) }
    ]
}
