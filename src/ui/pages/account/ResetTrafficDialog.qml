import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The traffic reset's question: true for "Confirm Reset", false for Cancel.
CommonDialog {
    id: dialog
    objectName: "resetTrafficDialog"
    property string volumeLine
    property string priceLine

    title: Messages.text("trafficReset")

    ColumnLayout {
        spacing: 10
        Label {
            text: Messages.text("confirmResetTraffic")
        }
        Label {
            textFormat: Text.PlainText
            text: dialog.volumeLine
        }
        Label {
            textFormat: Text.PlainText
            text: dialog.priceLine
        }
        Label {
            text: Messages.text("resetTrafficNote")
            color: Theme.onSurfaceVariant
        }
    }

    actions: [
        Button {
            text: Messages.text("cancel")
            flat: true
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "resetTrafficConfirm"
            text: Messages.text("confirmReset")
            Material.background: Theme.premium
            Material.foreground: Theme.onAccent
            onClicked: dialog.closeWith(true)
        }
    ]
}
