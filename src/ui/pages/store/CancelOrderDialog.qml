import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Cancelling an order: true only for "Confirm Cancel".
CommonDialog {
    id: dialog
    title: Messages.text("cancelOrder")
    titleIcon: "warning"
    titleIconColour: Theme.warning
    surfaceColour: Theme.sheetSurface
    radius: 20
    actionsFill: true
    ColumnLayout {
        width: 320
        spacing: 12
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Messages.text("cancelOrderConfirm")
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
        }
        Rectangle {
            Layout.fillWidth: true
            radius: 8
            color: Theme.alpha(Theme.warning, 0.1)
            border.color: Theme.warning
            implicitHeight: warning.implicitHeight + 16
            Text {
                id: warning
                x: 8
                y: 8
                width: parent.width - 16
                wrapMode: Text.Wrap
                text: Messages.text("cancelOrderWarning")
                color: Theme.warning
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }
    actions: [
        Button { flat: true; text: Messages.text("thinkAgain"); onClicked: dialog.closeWith(false) },
        Button {
            objectName: "confirmCancelOrder"
            highlighted: true
            Material.background: Theme.tone("cancelOrder", Theme.danger)
            text: Messages.text("confirmCancel")
            onClicked: dialog.closeWith(true)
        }
    ]
}
