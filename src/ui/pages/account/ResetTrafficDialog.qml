import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui

// The traffic reset's question: true for "Confirm Reset", false for Cancel.
CommonDialog {
    id: dialog
    objectName: "resetTrafficDialog"
    property string volumeLine
    property string priceLine

    title: Messages.message("trafficReset")

    ColumnLayout {
        spacing: 10
        Label {
            text: Messages.message("confirmResetTraffic")
        }
        Label {
            text: dialog.volumeLine
        }
        Label {
            text: dialog.priceLine
        }
        Label {
            text: Messages.message("resetTrafficNote")
            color: Theme.onSurfaceVariant
        }
    }

    actions: [
        Button {
            text: Messages.message("cancel")
            flat: true
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "resetTrafficConfirm"
            text: Messages.message("confirmReset")
            Material.background: "#FB8C00"
            Material.foreground: "white"
            onClicked: dialog.closeWith(true)
        }
    ]
}
