import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// Confirms the log-out, the one look of the question wherever it is asked.
// Confirming closes the dialog with true and, unless the opener signs out
// itself (the Personal Center, which then says so), signs out; the window
// then shows the login page because the session ended.
CommonDialog {
    id: dialog
    objectName: "logoutDialog"
    property bool signOutHere: true
    title: Messages.text("logoutAccount")
    radius: 16

    Text {
        width: 300
        text: Messages.text("confirmLogout")
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.type.bodyMedium
        wrapMode: Text.Wrap
    }

    actions: [
        Button {
            objectName: "logoutCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "logoutConfirm"
            text: Messages.text("confirmLogoutBtn")
            highlighted: true
            cornerRadius: 8
            Material.background: Theme.primary
            onClicked: {
                dialog.closeWith(true)
                if (dialog.signOutHere)
                    SessionState.requestLogout()
            }
        }
    ]
}
