import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Waiting for an outside payment: Refresh Status ("refresh") or Close. Only
// its buttons close it.
CommonDialog {
    id: dialog
    objectName: "waitingPaymentDialog"
    property bool dismissable: false
    title: Messages.text("walletWaitingPayment")
    RowLayout {
        width: 320
        spacing: 12
        MaterialIcon { name: "schedule"; size: 32; color: Theme.accentInk }
        Text {
            Layout.fillWidth: true
            text: Messages.text("walletWaitingPaymentHint")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    actions: [
        Button {
            objectName: "waitingClose"
            flat: true
            text: Messages.text("close")
            onClicked: dialog.closeWith("close")
        },
        Button {
            objectName: "waitingRefresh"
            flat: true
            text: Messages.text("walletRefreshStatus")
            onClicked: dialog.closeWith("refresh")
        }
    ]
}
