import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The recharge went through: the balance has been credited.
CommonDialog {
    id: dialog
    objectName: "rechargeSuccessDialog"

    ColumnLayout {
        width: 300
        spacing: 12
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "check_circle"; size: 64; color: Theme.accentInk }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("walletRechargeSuccess")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleLarge
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("walletRechargeSuccessHint")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    actions: [
        Button {
            objectName: "successOk"
            flat: true
            text: Messages.text("ok")
            onClicked: dialog.closeWith(true)
        }
    ]
}
