import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui

// Confirms the log-out. Confirming closes the dialog and signs out; the
// window then shows the login page because the session ended.
CommonDialog {
    id: dialog
    title: Messages.message("logoutAccount")

    Text {
        width: 300
        text: Messages.message("confirmLogout")
        color: Theme.onSurfaceVariant
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    actions: [
        Button {
            objectName: "logoutCancel"
            flat: true
            text: Messages.message("cancel")
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "logoutConfirm"
            text: Messages.message("confirmLogoutBtn")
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
