import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The homepage settings' reset question: true for Confirm, false for Cancel.
CommonDialog {
    id: dialog
    objectName: "resetDialog"
    radius: 20

    ColumnLayout {
        width: 292
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: Theme.alpha(Theme.primary, 0.1)
            MaterialIcon { anchors.centerIn: parent; name: "restore"; size: 32; color: Theme.accentInk }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("resetToDefaultSettings")
            font.pixelSize: Theme.type.headlineSmall
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("allModulesWillRestore")
            color: Theme.mutedText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            // Cancel outlined, Confirm filled in the primary colour; both
            // rounded by 8.
            Button {
                id: cancelButton
                objectName: "resetCancel"
                Layout.fillWidth: true
                text: Messages.text("cancel")
                flat: true
                cornerRadius: 8
                onClicked: dialog.closeWith(false)
                Rectangle {
                    objectName: "resetCancelOutline"
                    parent: cancelButton.background
                    anchors.fill: parent
                    radius: cancelButton.cornerRadius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.outline
                }
            }
            Button {
                objectName: "resetConfirm"
                Layout.fillWidth: true
                text: Messages.text("confirm")
                highlighted: true
                cornerRadius: 8
                Material.background: Theme.primary
                onClicked: dialog.closeWith(true)
            }
        }
    }
}
