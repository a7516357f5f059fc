import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui

// Confirms the log-out. Confirming closes the dialog and signs out; the
// window then shows the login page because the session ended.
CommonDialog {
    id: dialog
    title: "退出账号"

    Text {
        width: 300
        text: "确定要退出当前账号吗？"
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.type.bodyMedium
        wrapMode: Text.Wrap
    }

    actions: [
        Button {
            objectName: "logoutCancel"
            flat: true
            text: "取消"
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "logoutConfirm"
            text: "确定退出"
            highlighted: true
            Material.background: Theme.primary
            Material.foreground: "white"
            onClicked: {
                dialog.closeWith(true)
                SessionState.requestLogout()
            }
        }
    ]
}
