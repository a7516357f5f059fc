import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A pending recharge, in a sheet along the window's bottom: continue its
// payment ("pay"), cancel it ("cancel") or close (no result).
CommonDialog {
    id: dialog
    objectName: "pendingOrderSheet"
    property string amountText
    property string tradeNo
    title: Messages.text("rechargeOrderTitle", [amountText])
    bottomSheet: true
    radius: 20
    surfaceColour: Theme.sheetSurface

    ColumnLayout {
        // The sheet's whole width inside its margins.
        width: Math.max(280, dialog.width - dialog.contentLeftPadding - dialog.contentRightPadding)
        spacing: 12
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: Messages.text("orderNoLine", [dialog.tradeNo])
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.WrapAnywhere
        }
        Button {
            objectName: "sheetContinue"
            Layout.fillWidth: true
            highlighted: true
            Material.accent: Theme.primary
            text: Messages.text("walletContinuePayment")
            onClicked: dialog.closeWith("pay")
        }
        Button {
            objectName: "sheetCancelOrder"
            Layout.fillWidth: true
            flat: true
            Material.foreground: Theme.danger
            text: Messages.text("walletCancelOrder")
            onClicked: dialog.closeWith("cancel")
        }
    }
    actions: [
        Button {
            objectName: "sheetClose"
            flat: true
            text: Messages.text("close")
            onClicked: dialog.closeWith(undefined)
        }
    ]
}
